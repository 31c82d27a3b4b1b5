#pragma once
// Where the application's own pages live and where their calls go: a scheme of our own
// ("yeru:" is the deep-link scheme and is not used here). Pages live on one host, calls go to
// another: a call is then cross-origin, so the engine names the caller's origin in it, while
// page policies that allow the page's own scheme (connect-src *) still let it through.

#include <string_view>

namespace yeru::framework {

inline constexpr std::string_view page_scheme = "yeru-app";
inline constexpr std::string_view page_origin = "yeru-app://localhost";
inline constexpr std::string_view ipc_origin = "yeru-app://ipc";
inline constexpr std::string_view ipc_url = "yeru-app://ipc/invoke";

}  // namespace yeru::framework
