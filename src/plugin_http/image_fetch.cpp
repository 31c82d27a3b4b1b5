#include "plugin_http/image_fetch.hpp"

#include "config/url/web_url.hpp"
#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "net/status_text.hpp"
#include "plugin_http/image_host.hpp"
#include "plugin_http/plugin_net.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace yeru::plugin_http {

using framework::CommandCall;
using framework::CommandResult;

namespace {

constexpr std::string_view user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Yeru";
constexpr unsigned urls_per_chain = 4;  // redirects are followed while no more were requested
constexpr std::uint64_t size_cap = 25'165'824;

constexpr std::string_view too_large = "图片超过 24MB";
constexpr std::string_view blocked = "图片地址指向本地或内网，已拒绝";

// What the network thread learns while the download runs; read by the completion, which the
// client posts after the transfer is over.
struct Download {
  bool head_received = false;
  unsigned urls_requested = 1;
  std::optional<int> last_redirect_status;  // of the last redirect followed
  std::optional<int> stopped_redirect;      // a redirect not followed: answered as its status
  Bytes body;
};

std::string http_status_error(int status) { return "HTTP " + net::status_text(status); }

Result<config::WebUrl> parse_image_url(std::string_view raw) {
  const std::string_view text = trim_whitespace(raw);
  const auto scheme = config::url_scheme(text);
  if (!scheme) return Error{"图片地址无效"};
  if (*scheme != "http" && *scheme != "https") return Error{"只支持 http/https 图片地址"};
  auto url = config::parse_web_url(text);
  if (!url) return Error{"图片地址无效"};
  if (!url->username().empty() || !url->password().empty()) return Error{"图片地址不能带账号信息"};
  if (url->host().empty()) return Error{"图片地址缺少域名"};
  if (blocked_image_host(url->host())) return Error{std::string(blocked)};
  return url;
}

// A redirect is followed while at most 4 URLs of the chain were requested, to a host the
// name test lets through; any other ends the chain with the redirect as the answer.
bool image_redirect_allowed(const Download& download, const config::WebUrl& target) {
  return download.urls_requested <= urls_per_chain && !target.host().empty() && !blocked_image_host(target.host());
}

std::optional<std::uint64_t> stated_length(const net::Headers& headers) {
  const auto length = net::find_header(headers, "content-length");
  if (!length) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return value;
}

// The content type's essence, lower-cased; empty when absent or not visible ASCII.
std::string content_type_essence(const net::Headers& headers) {
  const auto type = net::find_header(headers, "content-type");
  if (!type || !std::all_of(type->begin(), type->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte <= 0x7e) || byte == '\t';
      })) {
    return {};
  }
  std::string_view essence = type->substr(0, type->find(';'));
  while (!essence.empty() && is_ascii_space(essence.front())) essence.remove_prefix(1);
  while (!essence.empty() && is_ascii_space(essence.back())) essence.remove_suffix(1);
  return ascii_lowercase(essence);
}

// Room for the stated length at once, so that the body is never copied to grow. A large
// buffer is fresh memory that every body byte would otherwise fault in 4 KiB at a time: it
// is asked for in huge pages where the system hands them out on request.
void reserve_image_buffer(Bytes& body, std::size_t length) {
  body.reserve(length);
  constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
  if (length < 2 * huge_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + body.capacity()) & ~(huge_page - 1);
  if (end <= first) return;
  // Hints only: where either is refused the bytes fault their pages in as they arrive.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// Status, stated length and type decide before a single body byte is taken.
Status check_head(Download& download, int status, const net::Headers& headers) {
  download.head_received = true;
  if (status < 200 || status > 299) return Error{http_status_error(status)};
  const auto length = stated_length(headers);
  if (length && *length > size_cap) return Error{std::string(too_large)};
  const std::string type = content_type_essence(headers);
  if (!type.empty() && !type.starts_with("image/") && type != "application/octet-stream") {
    return Error{format_text("返回的不是图片（{}）", type)};
  }
  if (length) reserve_image_buffer(download.body, static_cast<std::size_t>(*length));
  return {};
}

net::Request build_request(const config::WebUrl& url, const NetEnvironment& environment,
                           const std::shared_ptr<Download>& download) {
  net::Request request{.url = url};
  request.headers.push_back(net::Header{"User-Agent", std::string(user_agent)});
  if (!environment.article_image_host.empty() &&
      ascii_lowercase(url.host()) == ascii_lowercase(environment.article_image_host)) {
    request.headers.push_back(net::Header{"referer", environment.article_referer});
  }
  request.total_timeout = environment.time_limits.image;
  request.connect_timeout = environment.time_limits.image_connect;
  request.max_body_bytes = size_cap;
  request.receive_buffer_bytes = 100 * 1024;
  request.protocols = net::Protocols::http_and_https;
  request.address_policy = net::AddressPolicy::public_only;
  // One more than is ever followed, so that the redirect that is not followed reaches the
  // check below and is answered as its status.
  request.max_redirects = urls_per_chain + 1;
  request.redirect_check = [download](net::RedirectHop& hop) -> Status {
    if (!image_redirect_allowed(*download, hop.to_url)) {
      download->stopped_redirect = hop.status;
      return Error{"redirect not followed"};
    }
    ++download->urls_requested;
    download->last_redirect_status = hop.status;
    return {};
  };
  request.head_check = [download](int status, const net::Headers& headers) {
    return check_head(*download, status, headers);
  };
  request.body_sink = [download](std::string_view chunk) -> Status {
    // Bytes to bytes, so that the copy is one memmove rather than a loop of conversions.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    download->body.insert(download->body.end(), bytes, bytes + chunk.size());
    return {};
  };
  return request;
}

CommandResult answer(net::NetResult result, Download& download) {
  if (result) {
    if (download.body.empty()) return Error{"图片为空"};
    return std::move(download.body);
  }
  const net::NetError& error = result.error();
  switch (error.kind) {
    case net::FailureKind::head_refused:
      return Error{error.text};
    case net::FailureKind::body_too_large:
      return Error{std::string(too_large)};
    case net::FailureKind::redirect_refused:
      if (download.stopped_redirect) return Error{http_status_error(*download.stopped_redirect)};
      break;
    case net::FailureKind::refused_address:
      // The name led to a private address. Reached through a redirect, the redirect is the
      // answer, as when its target had been refused by name.
      if (download.last_redirect_status) return Error{http_status_error(*download.last_redirect_status)};
      return Error{std::string(blocked)};
    default:
      break;
  }
  if (download.head_received) return Error{format_text("读取失败：{}", error.text)};
  return Error{format_text("下载失败：{}", error.text)};
}

}  // namespace

CommandResult fetch_remote_image_command(CommandCall& call) {
  const auto raw_url = TRY(call.require<std::string>("url"));
  const auto url = TRY(parse_image_url(raw_url));
  const NetEnvironment environment = call.state<PluginNet>().environment();
  if (!environment.client) return Error{"下载失败：no HTTP client"};
  auto download = std::make_shared<Download>();
  environment.client->start(build_request(url, environment, download),
                            [resolver = call.resolver, download](net::NetResult result) {
                              framework::settle(resolver, answer(std::move(result), *download));
                            });
  return framework::AnswerLater{};
}

}  // namespace yeru::plugin_http
