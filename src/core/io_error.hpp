#pragma once
// Operating-system error texts in the form commands answer them: "{message} (os error {code})".

#include <string>
#include <string_view>
#include <system_error>

namespace yeru {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);
// The text of the calling thread's errno.
std::string last_os_error_text();

// The refusal of a FIFO, device or socket where only a regular file will do (a folder
// answers the system's EISDIR text instead).
inline constexpr std::string_view not_regular_file_text = "not a regular file";

}  // namespace yeru
