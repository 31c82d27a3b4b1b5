/*
 * Carries a browser from a scanned code to a device cookie. api_pair checks the host lock, the
 * peer's attempt count and the one-use token in that order, then files the request in
 * share.pending under a fresh id and emits it to the application. api_pair_status looks in the
 * same map on each poll, after dropping aged entries, for the approval that decide_pair_request
 * writes there. The locks for attempts, pairing token and pending requests are taken one after
 * another, never nested.
 */
#include "lan_share/devices/pairing_routes.hpp"

#include "core/ascii.hpp"
#include "core/strict_json.hpp"
#include "core/text_format.hpp"
#include "lan_share/devices/device_auth.hpp"
#include "lan_share/embedded_pages.hpp"
#include "lan_share/http/request_input.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/share_text.hpp"
#include "lan_share/devices/tokens.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {

// The body of POST /api/pair: {"token", "name"?} or [token, name?].
struct PairBody {
  static constexpr std::string_view record_name = "PairBody";
  static constexpr std::size_t field_count = 2;

  std::string token;
  std::optional<std::string> name;

  static Result<PairBody> from_record(const RecordFields& fields) {
    auto token = TRY(fields.get<std::string>(0, "token"));
    auto name = TRY(fields.get<std::optional<std::string>>(1, "name"));
    return PairBody{std::move(token), std::move(name)};
  }
};

// A row matches when either fragment occurs in the lowercased text, so fragments must be
// lowercase. An empty one is padding and is skipped, since a search for it would succeed in any
// text.
struct LabelWord {
  std::array<std::string_view, 2> fragments;
  std::string_view word;
};

// The first matching row wins, so order matters: iPhone and iPad browsers also write "like Mac OS
// X" and must be met before the Mac row.
constexpr std::array<LabelWord, 5> system_words = {{
    {{"ipad", ""}, "iPad"},
    {{"iphone", ""}, "iPhone"},
    {{"android", ""}, "Android"},
    {{"macintosh", "mac os"}, "Mac"},
    {{"windows", ""}, "Windows"},
}};

// From the most specific to the least: Edge also names Chrome and Safari, and Chrome also names
// Safari, so Safari comes last.
constexpr std::array<LabelWord, 4> browser_words = {{
    {{"edg/", ""}, "Edge"},
    {{"chrome/", "crios"}, "Chrome"},
    {{"firefox/", ""}, "Firefox"},
    {{"safari/", ""}, "Safari"},
}};

constexpr std::string_view unknown_word = "浏览器";

template <std::size_t N>
std::string_view first_word(const std::array<LabelWord, N>& table, std::string_view lower) {
  for (const auto& row : table) {
    for (const auto fragment : row.fragments) {
      if (!fragment.empty() && lower.find(fragment) != std::string_view::npos) return row.word;
    }
  }
  return unknown_word;
}

// The first value of a header when it is readable text; empty otherwise.
std::string_view visible_header(const ShareRequest& request, http::field name) {
  const auto header = request.find(name);
  if (header == request.end() || !is_visible_header_text(header->value())) return {};
  return header->value();
}

// Drops the peer's attempts of the last window that have aged out and records this one;
// false (nothing recorded) when the peer already made its share of requests.
bool admit_pair_attempt(ShareState& share, const std::string& peer) {
  const SteadyTime now = share.clock->steady_now();
  std::lock_guard lock(share.pair_attempts.mutex);
  auto& attempts = share.pair_attempts.value[peer];
  // With attempts at 0, 10, 20, 30 and 40 seconds, a sixth at 59 is refused; at 60 the first has
  // aged out and the attempt is admitted. Refused attempts are not recorded, so retrying does not
  // lengthen the wait.
  std::erase_if(attempts, [&](SteadyTime at) { return now - at >= pair_rate_window; });
  if (attempts.size() >= pair_requests_per_window) return false;
  attempts.push_back(now);
  return true;
}

// Checks the token against the current pairing token and uses it up, under one hold of the
// lock, so that one token admits exactly one request.
ApiStatus use_pairing_token(ShareState& share, std::string_view token) {
  const std::string offered_hash = hash_token(token);
  std::lock_guard lock(share.pairing.mutex);
  PairingToken& pairing = share.pairing.value;
  if (!pairing.is_current(share.clock->steady_now())) return ApiError{"二维码已过期，请在主机上重新生成", 410};
  if (offered_hash != pairing.token_hash) return ApiError{"配对码无效", 403};
  // With the hash emptied, no later offer can equal it, as hash_token yields 43 characters for
  // whatever it is given.
  pairing.token.clear();
  pairing.token_hash.clear();
  return {};
}

// The browser's own name wins if anything is left after trimming, cut to 60 characters; a missing
// or blank name falls back to the User-Agent label.
std::string pair_label(const PairBody& body, std::string_view user_agent) {
  if (body.name) {
    const std::string_view trimmed = trim_whitespace(*body.name);
    if (!trimmed.empty()) return first_characters(trimmed, device_label_length);
  }
  return device_label(user_agent);
}

Result<Json, ApiError> request_pairing(const RequestContext& context, const PairBody& body) {
  ShareState& share = context.share;
  if (share.host_locked.load()) return ApiError{"主机已锁定", 423};
  const std::string peer = context.peer.to_string();
  // Counted before the token is looked at, so wrong tokens use up the peer's attempts too.
  if (!admit_pair_attempt(share, peer)) return ApiError{"尝试过于频繁，请稍后再试", 429};
  TRY(use_pairing_token(share, body.token));
  (void)share.app.emit("yeru:lan-share-pairing", nullptr);

  const std::string label = pair_label(body, visible_header(context.request, http::field::user_agent));
  const std::string request_id = new_token();
  {
    // Stored before the event goes out, so that a host answering at once finds the request.
    std::lock_guard lock(share.pending.mutex);
    share.pending.value.insert_or_assign(request_id, PendingPair{label, peer, std::nullopt, share.clock->steady_now()});
  }
  Json event = Json::object();
  event["requestId"] = request_id;
  event["name"] = label;
  event["ip"] = peer;
  (void)share.app.emit("yeru:lan-share-pair", event);
  return Json{{"requestId", request_id}};
}

// Both lifetimes run from the request's creation, not from its approval: undecided, it is gone at
// 120 seconds; approved at 100, it can still be collected until 300.
bool has_outlived(const PendingPair& pair, SteadyTime now) {
  if (now < pair.created_at) return false;
  return now - pair.created_at >= (pair.approval ? approved_pair_lifetime : pending_pair_lifetime);
}

}  // namespace

RouteResult pair_page(const RequestContext&) {
  ShareResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = std::string(pair_page_html);
  return response;
}

RouteResult api_pair(const RequestContext& context) {
  // An unreadable body is rejected here, before request_pairing runs, and so does not count as an
  // attempt.
  const PairBody body = TRY(read_record_body<PairBody>(context.request));
  return api_reply(request_pairing(context, body));
}

RouteResult api_pair_status(const RequestContext& context) {
  const auto values = TRY(read_query(context.query, {"id"}));
  const auto id = values.find("id");
  if (id == values.end()) return missing_query_key("id");

  ShareState& share = context.share;
  std::optional<PairApproval> approval;
  bool pending = false;
  {
    std::lock_guard lock(share.pending.mutex);
    const SteadyTime now = share.clock->steady_now();
    std::erase_if(share.pending.value, [&](const auto& entry) { return has_outlived(entry.second, now); });
    const auto found = share.pending.value.find(id->second);
    if (found != share.pending.value.end()) {
      pending = !found->second.approval;
      // Copied out so that the answer is built without the lock. The entry stays in the map, so a
      // repeated poll gets the same cookie until the entry ages out.
      approval = found->second.approval;
    }
  }
  // Denied, unknown and aged requests all read as "expired", since none has an entry any more.
  if (!approval) return json_response(Json{{"status", pending ? "pending" : "expired"}});

  Json answer = Json::object();  // keys in byte order
  answer["permission"] = approval->permission;
  answer["redirect"] = "/";
  answer["status"] = "approved";
  ShareResponse response = json_response(answer);
  response.set(http::field::set_cookie, format_text("{}={}; HttpOnly; SameSite=Strict; Path=/; Max-Age={}",
                                                    device_cookie_name, approval->device_token,
                                                    device_cookie_max_age));
  return response;
}

std::string device_label(std::string_view user_agent) {
  const std::string lower = ascii_lowercase(user_agent);
  return format_text("{} · {}", first_word(system_words, lower), first_word(browser_words, lower));
}

}  // namespace yeru::lan_share
