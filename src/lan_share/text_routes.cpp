/*
 * Answers the browser's requests to read and to save a text file. A read opens the entry through
 * the reader check, decodes the bytes and hands out the file's time along with the text. A save
 * parses the body strictly, admits the writer, resolves the path and then, inside the file's write
 * pass, compares the time the browser sends back with the file's present one. Matching times
 * overwrite the file in place; differing times leave it alone and put the text in a new copy
 * beside it, answered with status 409.
 */
#include "lan_share/text_routes.hpp"

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "lan_share/api_checks.hpp"
#include "lan_share/edit_locks.hpp"
#include "lan_share/path_rules.hpp"
#include "lan_share/request_input.hpp"
#include "lan_share/share_files.hpp"
#include "lan_share/share_inner.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace yeru::lan_share {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// The field positions 0, 1 and 2 matter as well as the names: a body may also be looked at as an
// array, and has_null_expected_mtime relies on index 2 being `expectedMtime`.
struct WriteBody {
  static constexpr std::string_view record_name = "WriteBody";
  static constexpr std::size_t field_count = 3;

  std::string path;
  std::string text;
  std::uint64_t expected_mtime = 0;  // 0: no conflict check

  static Result<WriteBody> from_record(const RecordFields& fields) {
    auto path = fields.get<std::string>(0, "path");
    if (!path) return std::move(path).take_error();
    auto text = fields.get<std::string>(1, "text");
    if (!text) return std::move(text).take_error();
    auto expected = fields.get<std::optional<std::uint64_t>>(2, "expectedMtime");
    if (!expected) return std::move(expected).take_error();
    return WriteBody{std::move(*path), std::move(*text), expected->value_or(0)};
  }
};

// `expectedMtime` may be left out, but not given as null.
bool has_null_expected_mtime(const Json& body) {
  if (body.is_object()) {
    const auto member = body.find("expectedMtime");
    return member != body.end() && member->is_null();
  }
  // The size test comes first, so an array with the third value left out is not read past its end.
  return body.is_array() && body.size() > 2 && body[2].is_null();
}

// Gives either the parsed body or the finished response that refuses it; callers must look for the
// response first.
std::variant<WriteBody, ShareResponse> read_write_body(const ShareRequest& request) {
  auto document = read_json_body(request);
  if (auto* rejection = std::get_if<ShareResponse>(&document)) return std::move(*rejection);
  const Json& body = std::get<Json>(document);
  // Tested on the raw document, because once the field is an empty optional it becomes 0, which
  // would switch the conflict check off.
  if (has_null_expected_mtime(body)) {
    return record_rejection("expectedMtime: invalid type: null, expected u64");
  }
  auto fields = open_strict_record(body, WriteBody::record_name, WriteBody::field_count);
  if (!fields) return record_rejection(fields.error());
  auto record = WriteBody::from_record(*fields);
  if (!record) return record_rejection(record.error());
  return std::move(*record);
}

// The file's time as the conflict test sees it; 0 when it cannot be read (a missing file
// included), which means no conflict.
std::uint64_t current_mtime(const fs::path& target) {
  const auto status = status_of(target);
  return status ? modified_ms(*status) : 0;
}

// The text goes to the first free conflict name; the target stays as it was.
ShareResponse write_conflict_copy(const LanShareInner& inner, const fs::path& target, std::string_view text) {
  // Taken once, so all candidates share one stamp and differ only in their number.
  const std::string stamp = conflict_stamp(inner.clock->now_ms() / 1000);
  const std::string file_name = target.filename().string();
  for (unsigned n = 0; n < conflict_copy_candidates; ++n) {
    const std::string copy_name = conflict_copy_name(file_name, stamp, n);
    // Creation is exclusive, so testing for a free name and claiming it are one step, and another
    // writer cannot slip in between.
    auto created = create_exclusive(target.parent_path() / copy_name, text);
    if (!created) return api_error_response(api_internal_error(created.error()));
    // Only a taken name moves on to the next candidate; any other failure has already ended the
    // request above.
    if (*created == CreateOutcome::name_taken) continue;
    Json answer = Json::object();  // keys in byte order
    answer["conflictPath"] = share_relative_path(inner.canonical_root, target.parent_path() / copy_name);
    answer["error"] = "conflict";
    ShareResponse response = json_response(answer);
    // Replaces the status json_response chose, so the browser can tell a diverted save from a
    // stored one.
    response.result(http::status::conflict);
    return response;
  }
  // Every name of this second is taken: none of those copies is replaced.
  return api_error_response(api_internal_error(os_error_text(EEXIST)));
}

// Admission and path checks come before the pass, so a refused request never waits for the file.
// The edit lock is checked inside it, right before the write.
ShareResponse store_text(const RequestContext& context, const WriteBody& body) {
  LanShareInner& inner = context.inner;
  auto device = admit_writer(inner, context.request, HostLockCheck::applies);
  if (const auto* refused = std::get_if<ApiError>(&device)) return api_error_response(*refused);
  auto resolved = resolve_write_path(inner, body.path);
  if (const auto* refused = std::get_if<ApiError>(&resolved)) return api_error_response(*refused);
  const fs::path& target = std::get<fs::path>(resolved);
  const std::string lock_key = *edit_lock_key(body.path);  // the path rules accepted it

  struct stat written {};
  {
    // From the time check to the final status, no other LAN write touches this file.
    const auto pass = inner.writes.enter(target.string());
    // Read inside the pass: a time taken earlier could be out of date by the time another LAN
    // write had let this one in.
    const std::uint64_t current = current_mtime(target);
    if (auto refused = check_write_lock(inner, lock_key, std::get<DeviceRecord>(device).id)) {
      return api_error_response(*refused);
    }
    // A 0 on either side skips the test: the file has no readable time, or the browser sent none.
    // With 1000 expected and 1500 on disk the text goes to a copy; with 1500 expected it
    // overwrites.
    if (current != 0 && body.expected_mtime != 0 && current != body.expected_mtime) {
      return write_conflict_copy(inner, target, body.text);
    }
    if (auto stored = write_in_place(target, body.text); !stored) {
      return api_error_response(api_internal_error(stored.error()));
    }
    // Asked again after the write, since the answer must carry the new time; the browser can send
    // it as `expectedMtime` with its next save.
    auto status = status_of(target);
    if (!status) return api_error_response(api_internal_error(status.error()));
    written = *status;
  }
  (void)inner.app.emit("yeru:lan-share-changed", Json(body.path));
  Json answer = Json::object();  // keys in byte order
  answer["mtime"] = modified_ms(written);
  answer["size"] = static_cast<std::uint64_t>(written.st_size);
  return json_response(answer);
}

// Type checks use the status of the descriptor that is then read, not a second look at the path,
// so the file checked is the file read.
ApiResult<Json> read_text(const RequestContext& context, const std::string& path) {
  auto opened = admit_reader_to_open_entry(context.inner, context.request, path);
  if (const auto* refused = std::get_if<ApiError>(&opened)) return *refused;
  const OpenedEntry& entry = std::get<OpenedEntry>(opened);
  if (entry.is_folder()) return ApiError{"不是文件", 400};
  if (!entry.is_regular()) return api_internal_error(std::string(not_regular_file_text));
  // Time and size as they were before the read: the browser's next write is checked against
  // the time it is given here.
  const auto size = static_cast<std::uint64_t>(entry.status.st_size);
  // The size only sets the first buffer; a file that grows meanwhile is still read to its end.
  auto bytes = read_whole(entry.file, size);
  if (!bytes) return api_internal_error(bytes.error());
  auto decoded = workspace::decode_text(*bytes);
  Json answer = Json::object();
  answer["text"] = std::move(decoded.text);
  // If the file changes during the read, the older time makes the next save mismatch and go to a
  // copy instead of over the change.
  answer["mtime"] = modified_ms(entry.status);
  // Bytes on disk when the file was opened, not the length of the decoded text.
  answer["size"] = size;
  answer["encoding"] = decoded.encoding;
  return answer;
}

// The last "." of a name that does not start with it; npos for none.
std::size_t extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

ShareReply api_text_get(const RequestContext& context) {
  auto path = read_optional_query_value(context.query, "path");
  if (auto* rejection = std::get_if<ShareResponse>(&path)) return std::move(*rejection);
  return api_response(read_text(context, std::get<std::string>(path)));
}

ShareReply api_text_put(const RequestContext& context) {
  auto body = read_write_body(context.request);
  if (auto* rejection = std::get_if<ShareResponse>(&body)) return std::move(*rejection);
  return store_text(context, std::get<WriteBody>(body));
}

// For example, 90061 gives "1970-01-02 010101": one day, one hour, one minute and one second.
// `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions.
std::string conflict_stamp(std::uint64_t unix_seconds) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[96];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

// "plan.md" with stamp "1970-01-02 010101" gives "plan (冲突 1970-01-02 010101).md" for n = 0 and
// "plan (冲突 1970-01-02 010101-2).md" for n = 2.
std::string conflict_copy_name(std::string_view file_name, std::string_view stamp, unsigned n) {
  const auto dot = extension_dot(file_name);
  // Without a dot the count is npos, which takes the whole name as the stem.
  std::string_view stem = file_name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
  // Both parts must be valid UTF-8 because the name is also sent to the browser inside JSON.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "note";
  if (dot == std::string_view::npos || !is_valid_utf8(extension)) extension = "md";
  std::string name(stem);
  name.append(" (冲突 ").append(stamp);
  if (n > 0) name.append("-").append(std::to_string(n));
  name.append(").").append(extension);
  return name;
}

// Works on the path text alone, without touching the disk, so both paths must be in the same
// resolved form. Under "/srv/notes", "/srv/notes/a/b.md" gives "a/b.md", and the root itself gives
// an empty string instead of ".".
std::string share_relative_path(const fs::path& canonical_root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(canonical_root);
  return relative == "." ? std::string() : relative.generic_string();
}

}  // namespace yeru::lan_share
