#pragma once
// What a second start hands the first: its command line, working folder and activation
// token, as one JSON object {"args": [...], "cwd": "...", "activationToken": "..."}.

#include "core/argument_list.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace yeru::framework {

struct LaunchMessage {
  ArgumentList args;  // the whole command line, the program path first
  std::string cwd;
  // The start's startup-notification id or activation token (DESKTOP_STARTUP_ID,
  // XDG_ACTIVATION_TOKEN), so the first instance may take the focus on its behalf.
  std::string activation_token = {};
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// The message a start sends. Arguments that are not UTF-8 text are left out, with a line on
// stderr (an altered path would name another file); the program path is only a name.
std::string encode_launch_message(const LaunchMessage& message);

// A message the first instance will act on, or why it will not. The text is read strictly
// and streamed: only the arguments, the folder and the token are built, whatever else the
// text holds is checked and dropped, so that no shape of message costs more than a small
// multiple of its own bytes.
Result<LaunchMessage> read_launch_message(std::string_view text);

}  // namespace yeru::framework
