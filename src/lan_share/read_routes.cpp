/*
 * Answers the browser's read requests: who it is, the listing of a folder and the bytes of a file.
 * The tree and blob routes read their query value first, then have the device and the path
 * admitted together, and only then touch the content. Listings and errors go out as whole
 * responses, while a file goes out as an open handle with its size and headers, to be streamed by
 * the server.
 */
#include "lan_share/read_routes.hpp"

#include "core/ascii.hpp"
#include "core/io_error.hpp"
#include "lan_share/api_checks.hpp"
#include "lan_share/device_auth.hpp"
#include "lan_share/path_rules.hpp"
#include "lan_share/request_input.hpp"
#include "lan_share/share_files.hpp"
#include "lan_share/share_inner.hpp"
#include "lan_share/tree_listing.hpp"

#include <boost/beast/http/field.hpp>

#include <array>
#include <utility>

namespace yeru::lan_share {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

ApiResult<Json> read_tree(const RequestContext& context, const std::string& dir) {
  auto opened = admit_reader_to_open_entry(context.inner, context.request, dir);
  if (const auto* refused = std::get_if<ApiError>(&opened)) return *refused;
  OpenedEntry& folder = std::get<OpenedEntry>(opened);
  if (!folder.is_folder()) return ApiError{"不是目录", 400};
  // std::get would throw on a refused path; this relies on the admission above having accepted the
  // same text.
  const std::string prefix = std::get<fs::path>(sanitize_relative_path(dir)).generic_string();
  // The listing works on the folder already opened, not on a second lookup by path. The handle is
  // moved away, so folder.file must not be used after this.
  auto entries = list_tree_folder(std::move(folder.file), prefix);
  if (!entries) return api_internal_error(entries.error());
  return tree_answer(*entries);
}

// The file to stream, or the refusal. A folder or anything but a regular file fails like a
// failed read.
std::variant<OpenedEntry, ApiError> open_blob(const RequestContext& context, const std::string& path,
                                              fs::path& resolved) {
  // Only admits the path; unlike the tree's admission it doesn't open the entry, which is why
  // open_entry follows.
  auto file = admit_reader_to_entry(context.inner, context.request, path);
  if (const auto* refused = std::get_if<ApiError>(&file)) return *refused;
  // Set only once the path is admitted; the caller needs it for the content type and must not read
  // it after a refusal.
  resolved = std::get<fs::path>(file);
  auto opened = open_entry(resolved);
  if (!opened) return api_internal_error(opened.error());
  // Opening a folder can succeed, so it is turned away here with the system's own text for EISDIR.
  if (opened->is_folder()) return api_internal_error(os_error_text(EISDIR));
  if (!opened->is_regular()) return api_internal_error(std::string(not_regular_file_text));
  return std::move(*opened);
}

}  // namespace

ShareReply api_session(const RequestContext& context) {
  // No host-lock check: a locked host still tells the browser who it is, and that it is locked.
  auto device = authenticate_device(context.inner, context.request);
  if (const auto* refused = std::get_if<ApiError>(&device)) return api_error_response(*refused);
  const auto& record = std::get<DeviceRecord>(device);
  Json answer = Json::object();
  answer["deviceId"] = record.id;
  answer["name"] = record.name;
  answer["permission"] = record.permission;
  // One atomic read: the answer is a snapshot, and the host may be locked or unlocked right after
  // it.
  answer["hostLocked"] = context.inner.host_locked.load();
  return json_response(answer);
}

ShareReply api_tree(const RequestContext& context) {
  auto dir = read_optional_query_value(context.query, "dir");
  // A repeated key ends here with a plain-text 400, before the device is authenticated; a missing
  // one goes on as an empty string.
  if (auto* rejection = std::get_if<ShareResponse>(&dir)) return std::move(*rejection);
  return api_response(read_tree(context, std::get<std::string>(dir)));
}

ShareReply api_blob(const RequestContext& context) {
  auto path = read_optional_query_value(context.query, "path");
  if (auto* rejection = std::get_if<ShareResponse>(&path)) return std::move(*rejection);
  fs::path resolved;
  auto opened = open_blob(context, std::get<std::string>(path), resolved);
  if (const auto* refused = std::get_if<ApiError>(&opened)) return api_error_response(*refused);

  OpenedEntry& entry = std::get<OpenedEntry>(opened);
  ShareFileResponse response;
  // 11 is Beast's notation for HTTP/1.1. The body type is empty because the bytes come from
  // response.file.
  response.head = http::response<http::empty_body>{http::status::ok, 11};
  // The size comes from the status kept with the opened entry, so it describes the same file as
  // the handle that is moved next.
  response.size = static_cast<std::uint64_t>(entry.status.st_size);
  response.file = std::move(entry.file);
  auto& head = response.head;
  // The type follows the name of the resolved path, not the text of the request.
  head.set(http::field::content_type, blob_content_type(resolved.filename().string()));
  head.set(http::field::cache_control, blob_cache_control);
  return response;
}

// Goes by the last extension alone and never looks at the content: "Photo.JPG" gives image/jpeg,
// while "a.tar.gz" is looked up as "gz", isn't in the table and gets the generic type.
std::string_view blob_content_type(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"pdf", "application/pdf"},
  }};
  const auto dot = file_name.rfind('.');
  // A name's leading dot does not start an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // The table is in lower case, so the extension must be lowered before the comparison. A name
  // that ends in a dot gives an empty extension, which matches no row.
  const std::string extension = ascii_lowercase(file_name.substr(dot + 1));
  for (const auto& [known, type] : types) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace yeru::lan_share
