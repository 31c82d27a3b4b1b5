#include "lan_share/workspace_access/text_answer.hpp"

#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "lan_share/workspace_access/share_files.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <string_view>
#include <utility>

namespace yeru::lan_share {

namespace {

constexpr std::string_view text_head = R"({"text":)";

}  // namespace

TextAnswer::TextAnswer(std::string bytes, const struct stat& status) {
  auto decoded = workspace::decode_owned_text(std::move(bytes));
  m_text = std::move(decoded.text);
  // Decoding repairs what is not UTF-8; should a text slip through, it is repaired here, so
  // that what is counted is what is written.
  if (!is_valid_utf8(m_text)) m_text = to_valid_utf8(m_text);
  m_tail.append(R"(,"mtime":)");
  append_json_number(m_tail, modified_ms(status));
  m_tail.append(R"(,"size":)");
  append_json_number(m_tail, static_cast<std::uint64_t>(status.st_size));
  m_tail.append(R"(,"encoding":)");
  append_json_string(m_tail, decoded.encoding);
  m_tail.push_back('}');
  m_size = text_head.size() + json_string_size(m_text) + m_tail.size();
}

ShareResponse TextAnswer::build() && {
  // Written directly: the text is the bulk of the answer, and a JSON value would copy it and
  // then escape it byte by byte.
  std::string answer;
  answer.reserve(static_cast<std::size_t>(m_size));
  answer.append(text_head);
  append_json_string(answer, m_text);
  std::string().swap(m_text);
  answer.append(m_tail);
  return json_text_response(std::move(answer));
}

ShareResponse text_answer(std::string bytes, const struct stat& status) {
  return TextAnswer(std::move(bytes), status).build();
}

}  // namespace yeru::lan_share
