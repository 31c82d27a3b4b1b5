#pragma once
// Text files over the LAN: GET /api/text reads one decoded to text; PUT /api/text writes a
// whole text as UTF-8 (no byte-order mark added) for the device that holds the file's edit
// lock. A write whose `expectedMtime` no longer matches the file goes to a conflict copy
// beside it instead, so no version is ever overwritten unseen.

#include "lan_share/router.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace yeru::lan_share {

ShareReply api_text_get(const RequestContext& context);  // GET /api/text?path=
ShareReply api_text_put(const RequestContext& context);  // PUT /api/text

// "YYYY-MM-DD HHMMSS" in UTC for UNIX seconds.
std::string conflict_stamp(std::uint64_t unix_seconds);

// The n-th candidate name (0 to 99) of a conflict copy of the file `file_name`:
// "{stem} (冲突 {stamp}{-n}).{extension}", with "note" and "md" for a missing or non-UTF-8
// stem and extension.
std::string conflict_copy_name(std::string_view file_name, std::string_view stamp, unsigned n);

// Where the browser finds the copy: the folder part of its own path (either separator),
// joined with the copy's name by "/".
std::string conflict_client_path(std::string_view client_path, std::string_view copy_name);

inline constexpr unsigned conflict_copy_candidates = 100;

}  // namespace yeru::lan_share
