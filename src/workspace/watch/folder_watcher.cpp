#include "workspace/watch/folder_watcher.hpp"

#include "core/file_descriptor.hpp"
#include "core/inotify_events.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "workspace/watch/detail/watch_arming.hpp"
#include "workspace/name_filters.hpp"
#include "workspace/watch/watch_tree.hpp"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace yeru::workspace {

namespace {

// How long the second half of a folder's move may lag behind the first before the folder
// counts as moved out of the tree. The kernel queues both halves of one rename back to back,
// so this only matters when the reader catches the queue between them.
constexpr int move_pair_wait_ms = 50;

constexpr std::size_t read_buffer_size = 64 * 1024;

std::string watch_error_text(int error, const std::string& path) {
  if (error == ENOSPC) {
    return format_text("the system's limit of file watches is reached (fs.inotify.max_user_watches) about {}", path);
  }
  return format_text("{} about {}", os_error_text(error), path);
}


}  // namespace

bool is_structural(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::unspecified:
    case ChangeKind::create:
    case ChangeKind::remove:
    case ChangeKind::rename:
      return true;
    case ChangeKind::content:
    case ChangeKind::attributes:
      return false;
  }
  return false;
}

ChangeNotification overflow_notification(const std::string& root) { return {ChangeKind::unspecified, {root}}; }

// Everything below runs on the watcher's thread, except construction, arming at start,
// watches_root() and the stop signal.
struct FolderWatcher::Engine {
  Engine(std::string root_path, WatchDepth watch_depth, ChangeCallback change_callback, FileDescriptor inotify_fd,
         FileDescriptor wake_fd)
      : root(std::move(root_path)),
        depth(watch_depth),
        callback(std::move(change_callback)),
        inotify(std::move(inotify_fd)),
        wake(std::move(wake_fd)),
        tree(root) {}

  // The half of a folder's move seen so far: the folder's descriptor, and whether a whole
  // batch of events went by without the other half.
  struct PendingMove {
    WatchDescriptor wd;
    bool waited = false;
  };

  const std::string root;
  const WatchDepth depth;
  const ChangeCallback callback;
  FileDescriptor inotify;
  FileDescriptor wake;
  WatchTree tree;
  WatchDescriptor root_wd = -1;
  std::atomic<bool> lost{false};
  // Held while the descriptors are closed (when the root is lost) and while another thread
  // uses one (watches_root(), the stop signal), so that no descriptor is used after it closed.
  std::mutex descriptors_mutex;
  // A folder that could not be armed in this batch of events (the limit of watches): its
  // changes would be lost, so the root is reported as changed once the batch is done.
  std::string unwatched_folder;
  std::unordered_map<std::uint32_t, PendingMove> pending_moves;
  ChangeNotification batch;
  std::thread thread;

  bool recursive() const { return depth == WatchDepth::recursive; }

  Status arm_at_start() {
    const auto outcome = detail::arm_folders(inotify.get(), tree, {std::nullopt, "", root, recursive(), nullptr});
    if (outcome.first_error != 0) return Error{watch_error_text(outcome.first_error, root)};
    if (outcome.limit_error != 0) return Error{watch_error_text(outcome.limit_error, root)};
    root_wd = *tree.root();
    return ok_status();
  }

  void run() {
    std::vector<char> buffer(read_buffer_size);
    while (!lost) {
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
      const int ready = poll(fds, 2, pending_moves.empty() ? -1 : move_pair_wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (fds[0].revents != 0) return;
      if (ready < 0) {
        stop_reporting();
        break;
      }
      if (ready == 0) {
        settle_moves(/*all=*/true);
        continue;
      }
      const ssize_t length = read(inotify.get(), buffer.data(), buffer.size());
      if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (length <= 0) {
        stop_reporting();
        break;
      }
      handle_events(buffer.data(), static_cast<std::size_t>(length));
    }
    release_descriptors();
  }

  // A watcher that reports nothing more gives its descriptors back at once (closing the
  // inotify descriptor drops its watches) and its thread ends; what is left is dropped with
  // the watcher.
  void release_descriptors() {
    std::lock_guard lock(descriptors_mutex);
    inotify.reset();
    wake.reset();
    tree = WatchTree(root);
  }

  void handle_events(const char* buffer, std::size_t length) {
    bool stopped = false;  // lost before an event: the rest of the batch is dropped
    visit_inotify_events(buffer, length, [&](const inotify_event& event, std::string_view name) {
      stopped = lost;
      if (!stopped) handle_event(event, name);
      return !stopped;
    });
    if (stopped) return;
    flush();
    report_unwatched_folder();
    settle_moves(/*all=*/false);
  }

  // Changes below a folder that has no watch are never reported: the root is reported as
  // changed instead, as after an overflow, so that the listener rescans, and the diagnostics
  // log says why.
  void report_unwatched_folder() {
    if (unwatched_folder.empty()) return;
    std::fprintf(stderr, "[yeru] watch: %s; %s is reported as changed\n",
                 watch_error_text(ENOSPC, unwatched_folder).c_str(), root.c_str());
    unwatched_folder.clear();
    deliver(overflow_notification(root));
  }

  void handle_event(const inotify_event& event, std::string_view name) {
    if (event.mask & IN_Q_OVERFLOW) return rearm_after_overflow();
    if (event.wd == root_wd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
      return lose_root();
    }
    if (event.mask & IN_IGNORED) {
      tree.remove(event.wd);
      return;
    }
    // Events about a folder itself come from its parent's watch too, with its name.
    if (name.empty() || is_moving_away(event.wd)) return;
    const auto path = tree.path_of(event.wd, name);
    if (!path) return;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_CREATE) {
      add(ChangeKind::create, *path);
      if (is_folder) arm_new_folder(event.wd, name, *path);
    } else if (event.mask & IN_DELETE) {
      add(ChangeKind::remove, *path);
    } else if (event.mask & IN_MOVED_FROM) {
      add(ChangeKind::rename, *path);
      if (is_folder) note_move_out(event.wd, name, event.cookie);
    } else if (event.mask & IN_MOVED_TO) {
      add(ChangeKind::rename, *path);
      if (is_folder) note_move_in(event.wd, name, *path, event.cookie);
    } else if (event.mask & IN_MODIFY) {
      add(ChangeKind::content, *path);
    } else if (event.mask & IN_ATTRIB) {
      add(ChangeKind::attributes, *path);
    }
  }

  // Consecutive events of one kind travel as one notification.
  void add(ChangeKind kind, std::string path) {
    if (!batch.paths.empty() && batch.kind != kind) flush();
    batch.kind = kind;
    batch.paths.push_back(std::move(path));
  }

  void flush() {
    if (batch.paths.empty()) return;
    deliver(batch);
    batch.paths.clear();
  }

  void deliver(const ChangeNotification& notification) {
    try {
      callback(notification);
    } catch (const std::exception&) {
      // A listener's failure must not end the watch.
    }
  }

  // A folder that appeared: arm it and what is below it, and report what it already holds,
  // since entries made before its watch existed raised no event.
  void arm_new_folder(WatchDescriptor parent, std::string_view name, const std::string& path) {
    if (!recursive() || is_ignored_name(name)) return;
    flush();
    ChangeNotification found{ChangeKind::create, {}};
    auto outcome = detail::arm_folders(inotify.get(), tree, {parent, std::string(name), path, true, &found.paths});
    if (outcome.limit_error != 0 && unwatched_folder.empty()) unwatched_folder = std::move(outcome.limit_path);
    // A folder whose move away was pending turned up here: the move stayed inside the tree.
    std::erase_if(pending_moves, [&](const auto& move) {
      return std::find(outcome.rehomed.begin(), outcome.rehomed.end(), move.second.wd) != outcome.rehomed.end();
    });
    if (!found.paths.empty()) deliver(found);
  }

  void note_move_out(WatchDescriptor parent, std::string_view name, std::uint32_t cookie) {
    if (!recursive()) return;
    if (const auto wd = tree.child(parent, name)) pending_moves[cookie] = PendingMove{*wd};
  }

  void note_move_in(WatchDescriptor parent, std::string_view name, const std::string& path, std::uint32_t cookie) {
    if (!recursive()) return;
    const auto pending = pending_moves.find(cookie);
    if (pending == pending_moves.end()) return arm_new_folder(parent, name, path);
    const WatchDescriptor wd = pending->second.wd;
    pending_moves.erase(pending);
    if (is_ignored_name(name)) return forget(wd);
    if (!tree.move(wd, parent, std::string(name))) forget(wd);
  }

  // Inside a folder whose move has only its first half so far: its paths are unknown.
  bool is_moving_away(WatchDescriptor wd) const {
    for (const auto& [cookie, move] : pending_moves) {
      if (tree.is_within(wd, move.wd)) return true;
    }
    return false;
  }

  // A folder whose move had no second half inside the tree left it.
  void settle_moves(bool all) {
    for (auto move = pending_moves.begin(); move != pending_moves.end();) {
      if (all || move->second.waited) {
        forget(move->second.wd);
        move = pending_moves.erase(move);
      } else {
        move->second.waited = true;
        ++move;
      }
    }
  }

  void forget(WatchDescriptor wd) {
    for (const WatchDescriptor removed : tree.remove(wd)) inotify_rm_watch(inotify.get(), removed);
  }

  // The kernel stopped delivering: count as lost, so that the next watch replaces this one.
  void stop_reporting() { lost = true; }

  // The root was deleted or moved away: nothing more can be reported from it.
  void lose_root() {
    flush();
    pending_moves.clear();
    unwatched_folder.clear();
    lost = true;
  }

  // Events were lost, moves among them: build the tree afresh from the folders as they are,
  // keep the descriptors of folders still there, drop the rest, then tell the listener.
  void rearm_after_overflow() {
    flush();
    pending_moves.clear();
    WatchTree fresh(root);
    const auto outcome = detail::arm_folders(inotify.get(), fresh, {std::nullopt, "", root, recursive(), nullptr});
    if (outcome.first_error != 0 || !fresh.root() || *fresh.root() != root_wd) return lose_root();
    if (outcome.limit_error != 0) {
      std::fprintf(stderr, "[yeru] watch: %s\n", watch_error_text(ENOSPC, outcome.limit_path).c_str());
    }
    for (const WatchDescriptor wd : tree.descriptors()) {
      if (!fresh.contains(wd)) inotify_rm_watch(inotify.get(), wd);
    }
    tree = std::move(fresh);
    deliver(overflow_notification(root));
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Engine> engine) : m_engine(std::move(engine)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::string root, WatchDepth depth,
                                                                  ChangeCallback callback) {
  FileDescriptor inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return Error{watch_error_text(errno, root)};
  FileDescriptor wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return Error{watch_error_text(errno, root)};
  auto engine =
      std::make_unique<Engine>(std::move(root), depth, std::move(callback), std::move(inotify), std::move(wake));
  TRY(engine->arm_at_start());
  try {
    engine->thread = std::thread([raw = engine.get()] { raw->run(); });
    pthread_setname_np(engine->thread.native_handle(), "yeru-watch");
  } catch (const std::system_error& e) {
    return Error{format_text("{} about {}", e.what(), engine->root)};
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(engine)));
}

FolderWatcher::~FolderWatcher() {
  if (!m_engine || !m_engine->thread.joinable()) return;
  {
    // A thread that lost its root ended by itself and closed the descriptor.
    std::lock_guard lock(m_engine->descriptors_mutex);
    if (m_engine->wake) {
      const std::uint64_t one = 1;
      // An eventfd write only fails when its counter is full, which one write cannot make it.
      (void)!write(m_engine->wake.get(), &one, sizeof one);
    }
  }
  m_engine->thread.join();
}

const std::string& FolderWatcher::root() const { return m_engine->root; }

bool FolderWatcher::has_stopped() const { return m_engine->lost; }

bool FolderWatcher::watches_root() const {
  std::lock_guard lock(m_engine->descriptors_mutex);
  if (m_engine->lost || !m_engine->inotify) return false;
  // Arming the same folder again answers its existing descriptor and changes nothing; a new
  // descriptor means another folder stands at the path now.
  const WatchDescriptor wd = detail::add_folder_watch(m_engine->inotify.get(), m_engine->root);
  if (wd == m_engine->root_wd) return !m_engine->lost;
  if (wd >= 0) inotify_rm_watch(m_engine->inotify.get(), wd);
  return false;
}

}  // namespace yeru::workspace
