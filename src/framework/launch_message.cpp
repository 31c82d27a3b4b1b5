/*
 * Turns a launch message into JSON text and back. Encoding builds a small JSON object; reading
 * streams the text through callbacks that follow the current top-level member and keep only the
 * wanted values. The verdict on the shape comes at the end, after the parser's own.
 */
#include "framework/launch_message.hpp"

#include "core/json.hpp"
#include "core/strict_json_stream.hpp"
#include "core/utf8.hpp"

#include <cstdio>
#include <optional>
#include <utility>

namespace yeru::framework {

namespace {

// Builds the three members a hand-over uses as the document streams by; a document of
// another shape is marked unreadable, yet read to its end, so that the strict checks still
// speak first for a document that breaks them.
class LaunchMessageReader final : public StrictJsonStream {
 public:
  // Moves the built values out, so a reader serves one message. The parser's error goes first;
  // then args and cwd must have been seen, while a missing token stays empty. An empty args list
  // is accepted.
  Result<LaunchMessage> take(Status read) && {
    if (!read) return Error{"the launch message is not readable: " + read.error()};
    if (m_shape_broken || !m_has_args || !m_message.cwd_given) return Error{"the launch message is not readable"};
    LaunchMessage message;
    message.args = std::move(m_message.args);
    message.cwd = std::move(m_message.cwd);
    message.activation_token = std::move(m_message.activation_token);
    return message;
  }

 private:
  enum class Member { none, args, cwd, activation_token, other };

  // The root opens at depth 0, a member's value is at depth 1 and a list element at depth 2: in
  // {"args": ["a"]} the list opens at depth 1 and "a" arrives at depth 2.
  void on_open(bool object, std::size_t depth) override {
    if (depth == 0) {
      if (!object) break_shape();
    } else if (depth == 1 && m_member == Member::args && !object) {
      m_has_args = true;
      m_in_args = true;
    } else if ((depth == 1 && (m_member == Member::args || m_member == Member::cwd)) || (depth == 2 && m_in_args)) {
      break_shape();  // the arguments are a list of texts, the folder a text
    }
  }
  void on_close(std::size_t depth) override {
    if (depth == 1) m_in_args = false;
  }
  void on_key(std::string& key, std::size_t depth) override {
    // Keys inside nested objects are ignored, so a "cwd" within an unknown member is not taken for
    // the folder.
    if (depth != 1) return;
    m_member = key == "args"              ? Member::args
               : key == "cwd"             ? Member::cwd
               : key == "activationToken" ? Member::activation_token
                                          : Member::other;
  }
  void on_string(std::string& value, std::size_t depth) override {
    if (m_shape_broken) return;
    if (depth == 2 && m_in_args) return m_message.args.push_back(value);
    // A text as the root is passed over here; take refuses it because no args were seen.
    if (depth != 1) return;
    if (m_member == Member::cwd) {
      m_message.cwd = std::move(value);
      m_message.cwd_given = true;
    } else if (m_member == Member::activation_token) {
      m_message.activation_token = std::move(value);
    } else if (m_member == Member::args) {
      break_shape();
    }
  }
  void on_other_value(std::size_t depth) override {
    // A token that is not a text does not break the shape; it is ignored and the token stays
    // empty.
    if (depth == 0 || (depth == 1 && (m_member == Member::args || m_member == Member::cwd)) || (depth == 2 && m_in_args)) {
      break_shape();
    }
  }

  // Nothing more is built, and what was is given back at once.
  void break_shape() {
    m_shape_broken = true;
    m_message = Building{};
  }

  struct Building {
    ArgumentList args;
    std::string cwd;
    bool cwd_given = false;
    std::string activation_token;
  };
  Building m_message;
  Member m_member = Member::none;
  bool m_has_args = false;
  bool m_in_args = false;
  bool m_shape_broken = false;
};

}  // namespace

Result<LaunchMessage> read_launch_message(std::string_view text) {
  LaunchMessageReader reader;
  const Status read = reader.read(text);
  return std::move(reader).take(read);
}

std::string encode_launch_message(const LaunchMessage& message) {
  Json args = Json::array();
  std::size_t index = 0;
  for (const auto arg : message.args) {
    // The program path is repaired rather than skipped, so that it keeps the first place and later
    // arguments do not move into it.
    if (index == 0 || is_valid_utf8(arg)) {
      args.push_back(to_valid_utf8(arg));
    } else {
      std::fprintf(stderr, "[yeru] second start: argument %zu is not UTF-8 text and is skipped\n", index);
    }
    // Skipped arguments count too, so the number on stderr is the place in the original command
    // line.
    ++index;
  }
  Json encoded{{"args", std::move(args)}, {"cwd", to_valid_utf8(message.cwd)}};
  // Left out when empty, which the reader gives back as an empty token.
  if (!message.activation_token.empty()) encoded["activationToken"] = to_valid_utf8(message.activation_token);
  return dump_json(encoded);
}

}  // namespace yeru::framework
