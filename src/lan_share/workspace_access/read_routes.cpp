/*
 * Answers a browser's read requests: its session, one folder level of the tree, or a file's bytes.
 * A full tree read checks the request, lists the folder and leaves two traces in the share's
 * state: the finished text in tree_answers, when the folder can be watched, and the listing's
 * entry count in recent_folders. The quick tree route makes its own checks, then uses those traces
 * to answer from the kept text or to list again at once. It declines with an empty optional in
 * every other case, so its refusals carry no reason.
 */
#include "lan_share/workspace_access/read_routes.hpp"

#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/io_error.hpp"
#include "lan_share/devices/api_checks.hpp"
#include "lan_share/devices/device_auth.hpp"
#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/http/request_input.hpp"
#include "lan_share/workspace_access/share_files.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/tree_listing.hpp"

#include <boost/beast/http/field.hpp>

#include <array>
#include <memory>
#include <utility>

namespace yeru::lan_share {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// Lists the open folder and keeps the answer for the next request, watching the folder
// before it is listed so that no change made meanwhile goes unseen.
std::string list_tree_answer(ShareState& share, const OpenedEntry& folder, const std::string& prefix,
                             StatusWay way) {
  // One instant, taken before the listing, stamps the watch, the warm mark and the kept answer, so
  // their ages count from before the folder was read.
  const SteadyTime now = share.clock->steady_now();
  const FileKey key = FileKey::of(folder.status);
  const auto watch = share.tree_answers.watch(folder.file.get(), key, now);
  TreeListing listing = list_tree_folder(folder.file, prefix, way);
  share.recent_folders.listed(key, listing.entries.size(), now);
  std::string text = tree_answer_text(listing.entries);
  // Without a watch nothing could report a later change, so the answer is sent but not kept.
  if (watch) {
    // The text is copied into the kept answer because the original is still returned below; the
    // rechecked entries are not needed again and are moved.
    auto kept = std::make_shared<const KeptTreeAnswer>(KeptTreeAnswer{text, std::move(listing.rechecked)});
    share.tree_answers.keep(*watch, key, prefix, std::move(kept), now);
  }
  return text;
}

Result<ShareResponse, ApiError> read_tree(const RequestContext& context, const std::string& dir) {
  OpenedEntry folder = TRY(admit_reader_to_open_entry(context.share, context.request, dir));
  if (!folder.is_folder()) return ApiError{"不是目录", 400};
  const std::string prefix = TRY(sanitize_relative_path(dir)).generic_string();
  return json_text_response(list_tree_answer(context.share, folder, prefix, StatusWay::one_each));
}

// The file to stream, or the refusal. A folder or anything but a regular file fails like a
// failed read.
Result<ShareFileResponse, ApiError> stream_blob(const RequestContext& context, const std::string& path) {
  // The name decides the type; the file itself is opened in one lookup confined beneath the
  // root, so a folder swapped for a link since the name was resolved is never followed out.
  const fs::path resolved = TRY(admit_reader_to_entry(context.share, context.request, path));
  OpenedEntry opened = TRY(open_existing_entry(context.share, path));
  // Opening a folder read-only succeeds, so it has to be turned away here, with the error text a
  // read of it would give.
  if (opened.is_folder()) return api_internal_error(os_error_text(EISDIR));
  if (!opened.is_regular()) return api_internal_error(std::string(not_regular_file_text));

  ShareFileResponse response;
  response.head = http::response<http::empty_body>{http::status::ok, 11};
  // The type follows the name in the admitted path rather than the text the browser sent.
  response.head.set(http::field::content_type, blob_content_type(resolved.filename().string()));
  response.head.set(http::field::cache_control, blob_cache_control);
  // The response takes over the open descriptor, so the bytes streamed are those of the very entry
  // checked above, even if its name is replaced meanwhile.
  response.file = std::move(opened.file);
  return response;
}

Result<Json, ApiError> session_answer(const RequestContext& context) {
  // No host-lock check: a locked host still tells the browser who it is, and that it is locked.
  const DeviceRecord record = TRY(authenticate_device(context.share, context.request));
  Json answer = Json::object();
  answer["deviceId"] = record.id;
  answer["name"] = record.name;
  answer["permission"] = record.permission;
  answer["hostLocked"] = context.share.host_locked.load();
  return answer;
}

}  // namespace

RouteResult api_session(const RequestContext& context) { return api_reply(session_answer(context)); }

RouteResult api_tree(const RequestContext& context) {
  const std::string dir = TRY(read_optional_query_value(context.query, "dir"));
  return api_reply(read_tree(context, dir));
}

// An empty result covers a locked host, a bad path, an unknown device and a folder that might need
// the disk alike; the request then still needs api_tree for its answer or its worded refusal.
std::optional<ShareReply> api_tree_quick(const RequestContext& context) {
  ShareState& share = context.share;
  if (share.host_locked.load()) return std::nullopt;
  const auto dir = read_optional_query_value(context.query, "dir");
  if (!dir) return std::nullopt;
  const auto relative = sanitize_relative_path(*dir);
  if (!relative) return std::nullopt;
  // The device is checked before the folder is looked up, so an unknown device causes no file
  // work.
  if (!authenticate_device(share, context.request)) return std::nullopt;
  auto folder = open_cached_entry(share, *relative);
  if (!folder || !folder->is_folder()) return std::nullopt;
  const std::string prefix = relative->generic_string();
  const FileKey key = FileKey::of(folder->status);
  const SteadyTime now = share.clock->steady_now();
  if (const auto kept = share.tree_answers.find(key, prefix, now)) {
    // A kept answer that is still found is sent only if the entries it names for rechecking have
    // the same status now; otherwise the folder may still be listed afresh below.
    if (rechecked_entries_unchanged(folder->file, kept->rechecked, StatusWay::batched)) {
      return ShareReply(json_text_response(kept->text));
    }
  }
  // The folder itself being cached says nothing about its entries, whose status could still wait
  // for the disk.
  if (!share.recent_folders.is_warm(key, now)) return std::nullopt;
  return ShareReply(json_text_response(list_tree_answer(share, *folder, prefix, StatusWay::batched)));
}

RouteResult api_blob(const RequestContext& context) {
  const std::string path = TRY(read_optional_query_value(context.query, "path"));
  return api_reply(stream_blob(context, path));
}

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
  // The table's keys are lowercase, so "Photo.JPG" is folded to "jpg" and gives "image/jpeg". The
  // views returned point at string literals and outlive the call.
  const auto written = file_extension(file_name);
  if (!written) return "application/octet-stream";
  const std::string extension = ascii_lowercase(*written);
  for (const auto& [known, type] : types) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace yeru::lan_share
