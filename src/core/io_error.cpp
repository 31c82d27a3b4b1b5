/*
 * Turns errno numbers and error codes into one text form; both categories that carry errno values
 * share the int overload.
 */
#include "core/io_error.hpp"

#include "core/text_format.hpp"

#include <cerrno>

namespace yeru {

std::string os_error_text(int error_number) {
  return format_text("{} (os error {})", std::system_category().message(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

// errno is read before the formatting, which could change it.
std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace yeru
