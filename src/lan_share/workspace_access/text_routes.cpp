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
#include "core/json_text.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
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
    if (current_mtime != 0 && body.expected_mtime != 0 && current_mtime != body.expected_mtime) {
      return write_conflict_copy(share, target, body.text);
    }
    TRY(or_internal_error(write_in_place(file.file, body.text)));
    if (::fstatat(target.folder.get(), target.name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0) {
      return api_internal_error(last_os_error_text());
    }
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

// What a text read may hold at once: the file's bytes and their decoded text, side by side
// for a moment, and the answer made from the text.
std::uint64_t text_read_cost(std::uint64_t size) { return 3 * size + 4096; }

// Room in the text bounds for a read of `size` bytes: the room the connection took for it
// before the handler ran, or, for a handler called on its own, the room waited for here.
struct ReadRoom {
  std::optional<ByteBudget::Lease> own;
  AnswerRoom* answer_room = nullptr;

  void shrink_to(std::uint64_t bytes) {
    if (answer_room != nullptr) answer_room->shrink_to(bytes);
  }
};

ReadRoom take_read_room(const RequestContext& context, std::uint64_t cost) {
  ReadRoom room;
  if (context.answer_room != nullptr && context.answer_room->bytes() >= cost) {
    room.answer_room = context.answer_room;
  } else {
    // Not taken ahead (a handler called on its own, or a file that grew since): its bytes
    // still count against the share's bound while it is read.
    room.own.emplace(context.share.texts.acquire_blocking(cost));
  }
  return room;
}

Result<ShareResponse, ApiError> read_text(const RequestContext& context, const std::string& path) {
  OpenedEntry entry = TRY(admit_reader_to_open_entry(context.share, context.request, path));
  if (entry.is_folder()) return ApiError{"不是文件", 400};
  if (!entry.is_regular()) return api_internal_error(std::string(not_regular_file_text));
  ReadRoom room = take_read_room(context, text_read_cost(static_cast<std::uint64_t>(entry.status.st_size)));
  std::string bytes;
  {
    // Time and size as they are once no write runs, before the read: the browser's next
    // write is checked against the time it is given here.
    const auto pass = context.share.files.enter(FileKey::of(entry.status), FileGate::Mode::read);
    if (::fstat(entry.file.get(), &entry.status) != 0) return api_internal_error(last_os_error_text());
    bytes = TRY(or_internal_error(read_whole(entry.file, static_cast<std::uint64_t>(entry.status.st_size))));
  }
  ShareResponse answer = text_answer(std::move(bytes), entry.status);
  // Until it is sent, the answer holds room for its own bytes.
  room.shrink_to(answer.body().size());
  return answer;
}

}  // namespace

ShareResponse text_answer(std::string bytes, const struct stat& status) {
  auto decoded = workspace::decode_text(bytes);
  std::string().swap(bytes);  // the raw bytes go before the answer is made
  if (is_valid_utf8(decoded.text)) {
    // Written directly: the text is the bulk of the answer, and the JSON value would copy it
    // and then escape it byte by byte.
    std::string text;
    text.reserve(decoded.text.size() + decoded.text.size() / 8 + 96);
    text.append(R"({"text":)");
    append_json_string(text, decoded.text);
    std::string().swap(decoded.text);
    text.append(R"(,"mtime":)");
    append_json_number(text, modified_ms(status));
    text.append(R"(,"size":)");
    append_json_number(text, static_cast<std::uint64_t>(status.st_size));
    text.append(R"(,"encoding":)");
    append_json_string(text, decoded.encoding);
    text.push_back('}');
    return json_text_response(std::move(text));
  }
  Json answer = Json::object();
  answer["text"] = std::move(decoded.text);
  answer["mtime"] = modified_ms(status);
  answer["size"] = static_cast<std::uint64_t>(status.st_size);
  answer["encoding"] = decoded.encoding;
  return json_response(answer);
}

// A note small enough to answer at once, read on the connection's thread when nothing can
// block: the lookup only from the kernel's caches, the bytes only from the page cache, and
// no write running or waiting on the file. Anything else (a refusal included) goes to the
// blocking pool, which gives every answer its full form.
std::optional<ShareReply> api_text_get_quick(const RequestContext& context) {
  ShareState& share = context.share;
  if (share.host_locked.load() || !share.root_folder) return std::nullopt;
  auto path = read_optional_query_value(context.query, "path");
  if (!path) return std::nullopt;
  const auto relative = sanitize_relative_path(*path);
  if (!relative || relative->empty()) return std::nullopt;
  const auto device = authenticate_device(share, context.request);
  if (!device) return std::nullopt;

  auto opened = open_cached_entry(share, *relative);
  if (!opened) return std::nullopt;  // not cached, missing, outside, or an older kernel
  const FileDescriptor& file = opened->file;
  struct stat& status = opened->status;
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(status.st_size) > quick_text_limit) return std::nullopt;

  // Counted with the texts the pool reads, the device's and the share's; when either is
  // full, the pool waits its turn.
  const std::uint64_t cost = text_read_cost(quick_text_limit);
  auto device_budget = share.texts_by_device.of(device->id);
  auto device_lease = device_budget->try_acquire(cost);
  if (!device_lease) return std::nullopt;
  auto share_lease = share.texts.try_acquire(cost);
  if (!share_lease) return std::nullopt;
  const auto pass = share.files.try_enter_read(FileKey::of(status));
  if (!pass) return std::nullopt;
  if (::fstat(file.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > quick_text_limit) {
    return std::nullopt;
  }
  // One byte more than the size shows a file that grew since.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  iovec buffer{bytes.data(), bytes.size()};
  const ssize_t got = ::preadv2(file.get(), &buffer, 1, 0, RWF_NOWAIT);
  if (got != status.st_size) return std::nullopt;  // would block, failed, or changed size
  bytes.resize(static_cast<std::size_t>(got));
  ShareResponse answer = text_answer(std::move(bytes), status);
  if (context.answer_room != nullptr) {
    // Until it is sent, the answer holds room for its own bytes.
    device_lease->shrink_to(answer.body().size());
    share_lease->shrink_to(answer.body().size());
    context.answer_room->device_budget = std::move(device_budget);
    context.answer_room->device = std::move(*device_lease);
    context.answer_room->share = std::move(*share_lease);
  }
  return ShareReply(std::move(answer));
}

std::optional<RoomNeeded> text_read_room(const RequestContext& context) {
  const auto path = read_optional_query_value(context.query, "path");
  if (!path) return std::nullopt;
  const auto device = authenticate_device(context.share, context.request);
  if (!device) return std::nullopt;
  const auto entry = admit_reader_to_open_entry(context.share, context.request, *path);
  if (!entry || !entry->is_regular()) return std::nullopt;  // the handler answers the refusal
  return RoomNeeded{device->id, text_read_cost(static_cast<std::uint64_t>(entry->status.st_size))};
}

RouteResult api_text_get(const RequestContext& context) {
  const std::string path = TRY(read_optional_query_value(context.query, "path"));
  return api_reply(read_text(context, path));
}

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
