/*
 * Turns the query of a partial call into numbers and joins the parts of each call into one body.
 * Unfinished bodies sit in one map under a mutex, keyed by webview, page and call number. Each add
 * first sweeps out calls of the webview's older pages, then checks order and size, and only then
 * appends; a part refused by those checks takes its call with it. The last part moves the finished
 * text out and removes the entry.
 */
#include "framework/call_parts.hpp"

#include "framework/command_bridge.hpp"

#include <charconv>
#include <utility>

namespace yeru::framework {

namespace {

// A decimal number of the query, exactly as the script writes it: digits only, no leading
// zero but for 0 itself.
template <class Number>
std::optional<Number> query_number(std::string_view text) {
  // "0" passes, while "" and "07" are refused, so each number has exactly one spelling.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets the error, and trailing text as in "12a" leaves end short of the end. For
  // unsigned types from_chars accepts no sign either.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// For "call=7&part=2&last", part_at is 6, the call number is the one character at 5, and index_end
// is 13, which leaves "2" at 12 as the index.
Result<std::optional<CallPart>> parse_call_part(std::string_view query) {
  if (query.empty()) return std::optional<CallPart>{};
  constexpr std::string_view call_key = "call=";
  constexpr std::string_view part_key = "&part=";
  constexpr std::string_view last_key = "&last";
  const auto part_at = query.find(part_key);
  if (!query.starts_with(call_key) || part_at == std::string_view::npos) return Error{malformed_call_text};
  CallPart part;
  part.last = query.ends_with(last_key);
  const auto call = query_number<std::uint64_t>(query.substr(call_key.size(), part_at - call_key.size()));
  const auto index_end = part.last ? query.size() - last_key.size() : query.size();
  // Keeps the unsigned length computed below from wrapping around.
  if (index_end < part_at + part_key.size()) return Error{malformed_call_text};
  const auto index = query_number<std::uint64_t>(query.substr(part_at + part_key.size(), index_end - part_at - part_key.size()));
  if (!call || !index) return Error{malformed_call_text};
  part.call = *call;
  part.index = *index;
  return std::optional<CallPart>{part};
}

Result<std::optional<std::string>> CallParts::add(const Webview* webview, PageNumber page, const CallPart& part,
                                                  std::string text) {
  std::lock_guard lock(m_mutex);
  // Page numbers of a webview only grow. What an older document left unfinished will never
  // be finished; a part of an older document, read late, finds its call gone.
  std::size_t page_calls = 0;
  std::size_t page_bytes = 0;
  for (auto it = m_calls.begin(); it != m_calls.end();) {
    const auto& [call_webview, call_page, call] = it->first;
    if (call_webview == webview && call_page > page) return Error{malformed_call_text};
    if (call_webview == webview && call_page < page) {
      it = m_calls.erase(it);
      continue;
    }
    // A held call that this part continues is counted too, so adding the new text to page_bytes
    // gives the page's full total.
    if (call_webview == webview) {
      ++page_calls;
      page_bytes += it->second.text.size();
    }
    ++it;
  }
  const Key key{webview, page, part.call};
  auto found = m_calls.find(key);
  const auto drop = [&](const char* reason) -> Result<std::optional<std::string>> {
    if (found != m_calls.end()) m_calls.erase(found);
    return Error{reason};
  };
  // A new call must begin at 0 and a held one must continue at next. After parts 0 and 1, a
  // repeated 1 drops the call, and a following 2 then fails because nothing is held.
  if (found == m_calls.end() ? part.index != 0 : part.index != found->second.next) return drop(malformed_call_text);
  const std::size_t held = found == m_calls.end() ? 0 : found->second.text.size();
  if (held + text.size() > m_max_call_bytes) return drop(call_too_large_text);
  if (!part.last) {
    // Only what waits for a further part counts against the page's bounds.
    if (found == m_calls.end() && page_calls >= max_unfinished_calls) return drop(too_many_unfinished_calls_text);
    // With a limit of 10 and calls of 8 and 9 bytes waiting, a first part of 4 is refused, since
    // 21 exceeds 20. Were it also the last part, it would pass, as it would not stay in the map.
    if (page_bytes + text.size() > 2 * m_max_call_bytes) return drop(unfinished_calls_too_large_text);
  }
  // Created only after the checks, so a refused first part leaves no entry behind.
  if (found == m_calls.end()) found = m_calls.emplace(key, Assembly{}).first;
  found->second.text += text;
  ++found->second.next;
  if (!part.last) return std::optional<std::string>{};
  // Moved out before the erase, which destroys the entry.
  std::string whole = std::move(found->second.text);
  m_calls.erase(found);
  return std::optional<std::string>{std::move(whole)};
}

// The pointer serves as a key and is not dereferenced. Without this call, a later webview at the
// same address could meet the old one's entries.
void CallParts::forget(const Webview* webview) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_calls.begin(); it != m_calls.end();) {
    it = std::get<0>(it->first) == webview ? m_calls.erase(it) : std::next(it);
  }
}

}  // namespace yeru::framework
