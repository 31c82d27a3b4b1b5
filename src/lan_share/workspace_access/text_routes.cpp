#include "lan_share/workspace_access/text_routes.hpp"

#include "core/file_name.hpp"
#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "lan_share/devices/api_checks.hpp"
#include "lan_share/devices/device_auth.hpp"
#include "lan_share/workspace_access/edit_locks.hpp"
#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/http/request_input.hpp"
#include "lan_share/workspace_access/confined_open.hpp"
#include "lan_share/workspace_access/file_gate.hpp"
#include "lan_share/workspace_access/share_files.hpp"
#include "lan_share/share_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <ctime>

namespace yeru::lan_share {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

struct WriteBody {
  static constexpr std::string_view record_name = "WriteBody";
  static constexpr std::size_t field_count = 3;

  std::string path;
  std::string text;
  std::uint64_t expected_mtime = 0;  // 0: no conflict check

  static Result<WriteBody> from_record(const RecordFields& fields) {
    auto path = TRY(fields.get<std::string>(0, "path"));
    auto text = TRY(fields.get<std::string>(1, "text"));
    const auto expected = TRY(fields.get<std::optional<std::uint64_t>>(2, "expectedMtime"));
    return WriteBody{std::move(path), std::move(text), expected.value_or(0)};
  }
};

// `expectedMtime` may be left out, but not given as null.
bool has_null_expected_mtime(const Json& body) {
  if (body.is_object()) {
    const auto member = body.find("expectedMtime");
    return member != body.end() && member->is_null();
  }
  return body.is_array() && body.size() > 2 && body[2].is_null();
}

InputResult<WriteBody> read_write_body(const ShareRequest& request) {
  const Json body = TRY(read_json_body(request));
  if (has_null_expected_mtime(body)) {
    return record_rejection("expectedMtime: invalid type: null, expected u64");
  }
  return read_record<WriteBody>(body);
}

// The text goes to the first free conflict name beside the file; the file stays as it was.
Result<ShareResponse, ApiError> write_conflict_copy(const ShareState& share, const WriteTarget& target,
                                                    std::string_view text) {
  const std::string stamp = conflict_stamp(share.clock->now_ms() / 1000);
  for (unsigned n = 0; n < conflict_copy_candidates; ++n) {
    const std::string copy_name = conflict_copy_name(target.name, stamp, n);
    const CreateOutcome created = TRY(or_internal_error(create_exclusive(target.folder, copy_name, text)));
    if (created == CreateOutcome::name_taken) continue;
    Json answer = Json::object();  // keys in byte order
    answer["conflictPath"] =
        target.relative_folder.empty() ? copy_name : target.relative_folder + "/" + copy_name;
    answer["error"] = "conflict";
    ShareResponse response = json_response(answer);
    response.result(http::status::conflict);
    return response;
  }
  // Every name of this second is taken: none of those copies is replaced.
  return api_internal_error(os_error_text(EEXIST));
}

// Replaces the file's text, unless the browser wrote against an older version: a conflict
// copy then takes the text. Answers the stored file's time and size.
Result<ShareResponse, ApiError> store_text(ShareState& share, const WriteTarget& target, const std::string& device_id,
                                           const WriteBody& body) {
  // Checked before the file is opened, so that a refused write never creates it.
  TRY(check_write_lock(share, target.relative_path, device_id));
  WritableFile file = TRY(or_internal_error(open_for_writing(target.folder, target.name)));
  struct stat written {};
  {
    // From the time check to the final status, no other LAN read or write touches this file.
    const auto pass = share.files.enter(FileKey::of(file.status), FileGate::Mode::write);
    struct stat current {};
    if (::fstat(file.file.get(), &current) != 0) return api_internal_error(last_os_error_text());
    TRY(check_write_lock(share, target.relative_path, device_id));
    // A file this write created had no time the browser could have seen: no conflict.
    const std::uint64_t current_mtime = file.created ? 0 : modified_ms(current);
    // The time stands for the exact version the device was given; any other is a conflict,
    // within the same millisecond too.
    if (current_mtime != 0 && body.expected_mtime != 0 &&
        !share.versions.is_current(device_id, body.expected_mtime, current)) {
      return write_conflict_copy(share, target, body.text);
    }
    written = TRY(or_internal_error(write_in_place(file.file, body.text)));
    // The device is given the version it wrote, for its next write.
    share.versions.remember(device_id, written);
  }
  (void)share.app.emit("yeru:lan-share-changed", Json(body.path));
  Json answer = Json::object();  // keys in byte order
  answer["mtime"] = modified_ms(written);
  answer["size"] = static_cast<std::uint64_t>(written.st_size);
  return json_response(answer);
}

Result<ShareResponse, ApiError> write_text(const RequestContext& context, const WriteBody& body) {
  const DeviceRecord device = TRY(admit_writer(context.share, context.request, HostLockCheck::applies));
  const WriteTarget target = TRY(open_write_target(context.share, body.path));
  return store_text(context.share, target, device.id, body);
}

}  // namespace

RouteResult api_text_put(const RequestContext& context) {
  const WriteBody body = TRY(read_write_body(context.request));
  return api_reply(write_text(context, body));
}

std::string conflict_stamp(std::uint64_t unix_seconds) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[96];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

std::string conflict_copy_name(std::string_view file_name, std::string_view stamp, unsigned n) {
  const auto written_extension = file_extension(file_name);
  std::string_view stem =
      written_extension ? file_name.substr(0, file_name.size() - written_extension->size() - 1) : file_name;
  std::string_view extension = written_extension.value_or(std::string_view());
  if (stem.empty() || !is_valid_utf8(stem)) stem = "note";
  if (!written_extension || !is_valid_utf8(extension)) extension = "md";
  std::string name(stem);
  name.append(" (冲突 ").append(stamp);
  if (n > 0) name.append("-").append(std::to_string(n));
  name.append(").").append(extension);
  return name;
}

std::string share_relative_path(const fs::path& canonical_root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(canonical_root);
  return relative == "." ? std::string() : relative.generic_string();
}

}  // namespace yeru::lan_share
