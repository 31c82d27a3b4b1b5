#pragma once
// Operating-system error texts in the form commands answer them: "{message} (os error {code})".

#include <string>
#include <system_error>

namespace yeru {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);
// The text of the calling thread's errno.
std::string last_os_error_text();

}  // namespace yeru
