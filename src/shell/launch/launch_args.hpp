#pragma once
// What a command line asks to open: a `--goto` link to a note and a position, or the first
// argument that names an existing note file or folder. Pure functions over the arguments; the
// existence tests run against this process's working folder.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::shell {

// The note extensions an open argument may carry, compared after lower-casing.
inline constexpr std::string_view note_extensions[] = {"md", "mkd", "txt", "mdown", "markdown"};

// The launch link "yeru://open?path=..[&vault=..][&line=..][&ch=..]" for a command line that
// holds "--goto" or "-g" anywhere (the program path first); none otherwise, or when the
// only positional argument is an existing folder without a position. `working_folder` is the
// folder the command line was given in, when that is not this process's own (a second
// start's): a relative vault is tested and made absolute in it, and a relative target is
// joined to the vault, or without one to that folder. Empty: relative paths stay relative.
std::optional<std::string> parse_goto_args(std::span<const std::string> args, std::string_view working_folder = {});

// The first argument after the program path that names an existing note file (by its
// extension) or an existing folder, unchanged; options ("-..." but not "") are skipped.
std::optional<std::string> find_open_arg(std::span<const std::string> args);

// Keeps ASCII letters, digits and - . / : \ _ ~ and writes every other byte as "%XY".
std::string percent_encode_component(std::string_view text);

// The positional arguments of a second start made absolute against its own working folder
// (a relative note path means the folder the user started from), for find_open_arg; options,
// empty arguments, absolute paths and the program path stay as they are, and so does
// everything when the folder is not absolute.
std::vector<std::string> resolve_against(std::span<const std::string> args, std::string_view working_folder);

}  // namespace yeru::shell
