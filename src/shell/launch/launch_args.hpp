#pragma once
// What a command line asks to open: a `--goto` link to a note and a position, or the first
// argument that names an existing note file or folder. Pure functions over the arguments; the
// existence tests run against this process's working folder.

#include "core/argument_list.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::shell {

// The note extensions an open argument may carry, compared after lower-casing.
inline constexpr std::string_view note_extensions[] = {"md", "mkd", "txt", "mdown", "markdown"};

// The launch link "yeru://open?path=..[&vault=..][&line=..][&ch=..]" for a command line that
// holds "--goto" or "-g" anywhere (the program path first); none otherwise, or when the
// only positional argument is an existing folder without a position. `working_folder` is the
// folder the command line was given in, when that is not this process's own (a second
// start's): a relative vault is tested and made absolute in it, and a relative target is
// joined to the vault, or without one to that folder. Empty: relative paths stay relative.
std::optional<std::string> parse_goto_args(const ArgumentList& args, std::string_view working_folder = {});

// The first argument after the program path that names an existing note file (by its
// extension) or an existing folder; options ("-..." but not "") are skipped. Each argument is
// resolved against `working_folder` (see resolve_against) before it is tested, and answered
// so; an empty folder leaves it unchanged.
std::optional<std::string> find_open_arg(const ArgumentList& args, std::string_view working_folder = {});

// Keeps ASCII letters, digits and - . / : \ _ ~ and writes every other byte as "%XY".
std::string percent_encode_component(std::string_view text);

// A positional argument of a second start made absolute against its own working folder (a
// relative note path means the folder the user started from); options, empty arguments and
// absolute paths stay as they are, and so does everything when the folder is not absolute.
std::string resolve_against(std::string_view arg, std::string_view working_folder);

}  // namespace yeru::shell
