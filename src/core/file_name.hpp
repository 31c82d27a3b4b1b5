#pragma once
// The last component of a "/"-separated path and its extension.

#include <optional>
#include <string_view>

namespace yeru {

// What follows the last "/" (the whole text when there is none).
std::string_view file_name_of(std::string_view path);

// What follows the last "." of the file name, as written (no case folding). A name without a
// ".", or whose only "." is its first character (".gitignore"), has none; "notes." has "".
std::optional<std::string_view> file_extension(std::string_view path);

}  // namespace yeru
