#pragma once
// The answer of GET /api/text, made from a file's bytes and its status as they were read.
// Its size as it is sent is known before it is written: a text of control characters is
// sent six times as large as it is (a NUL is "\u0000"), and the read's room in the text
// bounds is judged by what goes out.

#include "lan_share/http/api_answer.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace yeru::lan_share {

class TextAnswer {
 public:
  // Decodes the bytes (workspace/encoding); UTF-8 becomes the text without a copy, anything
  // else is decoded and its bytes go before this answers.
  TextAnswer(std::string bytes, const struct stat& status);

  // The answer's bytes as they are sent, escapes included.
  std::uint64_t size() const { return m_size; }

  // The answer; the decoded text goes with it.
  ShareResponse build() &&;

 private:
  std::string m_text;  // valid UTF-8
  std::string m_tail;  // the fields after the text, written out
  std::uint64_t m_size = 0;
};

// The same, built at once.
ShareResponse text_answer(std::string bytes, const struct stat& status);

}  // namespace yeru::lan_share
