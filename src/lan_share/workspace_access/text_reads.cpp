// GET /api/text: a note read whole, decoded and answered, within the text bounds (the
// device's and the share's) by the answer's size as it is sent.

#include "lan_share/workspace_access/text_routes.hpp"

#include "core/io_error.hpp"
#include "lan_share/devices/api_checks.hpp"
#include "lan_share/devices/device_auth.hpp"
#include "lan_share/http/request_input.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/file_gate.hpp"
#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/workspace_access/share_files.hpp"
#include "lan_share/workspace_access/text_answer.hpp"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace yeru::lan_share {

namespace {

// What a text read may hold at once before its answer's size is known: the file's bytes and
// their decoded text, side by side for a moment, and an answer of about the text's size.
std::uint64_t text_read_cost(std::uint64_t size) { return 3 * size + 4096; }

// The text bounds' error: an answer larger than a whole bound could never be held.
ApiError answer_too_large() { return api_internal_error(os_error_text(EFBIG)); }

// The room a read holds in the device's and the share's text bounds: the connection's, taken
// before the handler ran and kept until the answer is sent, or, for a handler called on its
// own, one of its own.
class TextRoom {
 public:
  TextRoom(const RequestContext& context, const std::string& device_id)
      : m_share(context.share),
        m_device_budget(context.share.texts_by_device.of(device_id)),
        m_room(context.answer_room != nullptr ? *context.answer_room : m_own) {}

  // Holds room for `bytes`, or each whole bound when they are more (the read then runs alone
  // until its answer's size is known). Waits for it: the blocking pool only.
  void hold(std::uint64_t bytes) {
    const std::uint64_t device = m_device_budget->at_most_capacity(bytes);
    const std::uint64_t share = m_share.texts.at_most_capacity(bytes);
    if (m_room.device.bytes() >= device && m_room.share.bytes() >= share) return;
    // Nothing is held while waiting, so two reads that both need more never wait on each
    // other; the device's room first, then the share's, as the connection takes them.
    m_room.release();
    auto device_lease = m_device_budget->acquire_blocking(device);
    auto share_lease = m_share.texts.acquire_blocking(share);
    if (!device_lease || !share_lease) return;  // within each bound: never refused
    m_room.device_budget = m_device_budget;
    m_room.device = std::move(*device_lease);
    m_room.share = std::move(*share_lease);
  }

  bool holds(std::uint64_t bytes) const { return m_room.device.bytes() >= bytes && m_room.share.bytes() >= bytes; }
  bool fits_at_all(std::uint64_t bytes) const {
    return bytes <= m_device_budget->capacity() && bytes <= m_share.texts.capacity();
  }
  // The answer is built: until it is sent, it holds room for its own bytes.
  void shrink_to(std::uint64_t bytes) { m_room.shrink_to(bytes); }

 private:
  ShareState& m_share;
  std::shared_ptr<ByteBudget> m_device_budget;
  AnswerRoom m_own;
  AnswerRoom& m_room;
};

Result<ShareResponse, ApiError> read_text(const RequestContext& context, const std::string& path) {
  ShareState& share = context.share;
  const DeviceRecord device = TRY(admit_reader(share, context.request));
  OpenedEntry entry = TRY(open_existing_entry(share, path));
  if (entry.is_folder()) return ApiError{"不是文件", 400};
  if (!entry.is_regular()) return api_internal_error(std::string(not_regular_file_text));
  TextRoom room(context, device.id);
  std::uint64_t needed = text_read_cost(static_cast<std::uint64_t>(entry.status.st_size));
  for (;;) {
    room.hold(needed);
    std::string bytes;
    {
      // Time and size as they are once no write runs, before the read: the browser's next
      // write is checked against the version it is given here.
      const auto pass = share.files.enter(FileKey::of(entry.status), FileGate::Mode::read);
      if (::fstat(entry.file.get(), &entry.status) != 0) return api_internal_error(last_os_error_text());
      if (::lseek(entry.file.get(), 0, SEEK_SET) != 0) return api_internal_error(last_os_error_text());
      bytes = TRY(or_internal_error(read_whole(entry.file, static_cast<std::uint64_t>(entry.status.st_size))));
    }
    TextAnswer answer(std::move(bytes), entry.status);
    if (!room.fits_at_all(answer.size())) return answer_too_large();
    if (!room.holds(answer.size())) {
      // Escapes made it larger than the room it was read in: read again with room for it.
      needed = std::max(needed, answer.size());
      continue;
    }
    ShareResponse response = std::move(answer).build();
    room.shrink_to(response.body().size());
    share.versions.remember(device.id, entry.status);
    return response;
  }
}

}  // namespace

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
  TextAnswer answer(std::move(bytes), status);
  // Escapes made it larger than its room: the pool's read takes what it needs.
  if (answer.size() > cost) return std::nullopt;
  ShareResponse response = std::move(answer).build();
  share.versions.remember(device->id, status);
  if (context.answer_room != nullptr) {
    // Until it is sent, the answer holds room for its own bytes.
    device_lease->shrink_to(response.body().size());
    share_lease->shrink_to(response.body().size());
    context.answer_room->device_budget = std::move(device_budget);
    context.answer_room->device = std::move(*device_lease);
    context.answer_room->share = std::move(*share_lease);
  }
  return ShareReply(std::move(response));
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

}  // namespace yeru::lan_share
