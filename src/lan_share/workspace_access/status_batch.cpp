/*
 * Fills one status per name, by position, for names inside an open folder. For a batched call with
 * several names, status_beside cuts them into parts and passes each to a StatusRing owned by the
 * calling thread, which queues the lookups, waits and copies the answers out. Names the ring
 * cannot take are asked with fstatat one by one. Both ways fill the same fields without following
 * links, and a failed lookup becomes an errno in its own element, so the other names are still
 * answered.
 */
#include "lan_share/workspace_access/status_batch.hpp"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace yeru::lan_share {

namespace {

// Also the size of the answer buffers, so a single query must never be given more names than this.
constexpr unsigned ring_entries = 256;
// The kernel's workers that run one thread's lookups; more only adds threads competing for
// the same CPUs.
constexpr unsigned ring_workers = 2;
// The device number has no bit here: statx reports it unasked.
constexpr unsigned listed_fields = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_SIZE;

EntryStatus failed(int error) {
  EntryStatus status;
  status.error = error;
  return status;
}

EntryStatus one_status(int folder_fd, const char* name) {
  struct stat found {};
  if (::fstatat(folder_fd, name, &found, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  return EntryStatus{0, found.st_mode, found.st_dev, found.st_ino, found.st_mtim,
                     static_cast<std::uint64_t>(found.st_size)};
}

// The device is put back together with makedev so that it compares equal to the st_dev that
// one_status gives for the same entry.
EntryStatus from_statx(const struct statx& found) {
  return EntryStatus{0,
                     static_cast<mode_t>(found.stx_mode),
                     makedev(found.stx_dev_major, found.stx_dev_minor),
                     static_cast<ino_t>(found.stx_ino),
                     timespec{found.stx_mtime.tv_sec, static_cast<long>(found.stx_mtime.tv_nsec)},
                     found.stx_size};
}

// One thread's io_uring, used for status queries only. Its answers land in buffers it owns,
// so nothing the kernel still writes can outlive them.
class StatusRing {
 public:
  StatusRing() { open(); }
  ~StatusRing() { close(); }
  StatusRing(const StatusRing&) = delete;
  StatusRing& operator=(const StatusRing&) = delete;

  bool usable() const { return m_fd >= 0 && !m_broken; }

  // Queries at most ring_entries names; a ring that fails answers the rest one at a time.
  bool query(int folder_fd, std::span<const char* const> names, std::span<EntryStatus> out);

 private:
  void open();
  void close();
  int enter(unsigned to_submit, unsigned wait_for) const {
    return static_cast<int>(::syscall(__NR_io_uring_enter, m_fd, to_submit, wait_for, IORING_ENTER_GETEVENTS, nullptr, 0));
  }

  int m_fd = -1;
  // Kept apart from m_fd: a broken ring takes no more queries, yet its mappings and buffers stay
  // until the thread ends.
  bool m_broken = false;
  void* m_rings = MAP_FAILED;
  std::size_t m_rings_size = 0;
  void* m_entries = MAP_FAILED;
  std::size_t m_entries_size = 0;
  io_uring_sqe* m_sqes = nullptr;
  unsigned* m_sq_tail = nullptr;
  unsigned* m_sq_array = nullptr;
  unsigned m_sq_mask = 0;
  unsigned* m_cq_head = nullptr;
  unsigned* m_cq_tail = nullptr;
  unsigned m_cq_mask = 0;
  io_uring_cqe* m_cqes = nullptr;
  // Indexed by a name's position in the current query, not by its ring slot.
  std::array<struct statx, ring_entries> m_found{};
};

void StatusRing::open() {
  io_uring_params params{};
  params.flags = IORING_SETUP_COOP_TASKRUN;
  m_fd = static_cast<int>(::syscall(__NR_io_uring_setup, ring_entries, &params));
  if (m_fd < 0) {
    params = io_uring_params{};  // a kernel without the flag
    m_fd = static_cast<int>(::syscall(__NR_io_uring_setup, ring_entries, &params));
  }
  if (m_fd < 0) return;
  ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
  // The code below maps both rings through one mmap, which this feature promises, and a full part
  // must fit the submission queue.
  if ((params.features & IORING_FEAT_SINGLE_MMAP) == 0 || params.sq_entries < ring_entries) return close();
  // Both rings share the mapping, so it must reach the end of whichever extends further.
  m_rings_size = std::max(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                          params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
  m_rings = ::mmap(nullptr, m_rings_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, IORING_OFF_SQ_RING);
  m_entries_size = params.sq_entries * sizeof(io_uring_sqe);
  m_entries = ::mmap(nullptr, m_entries_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, IORING_OFF_SQES);
  // One mapping may have succeeded; close() unmaps just that one and leaves m_fd at -1, which
  // makes the ring unusable.
  if (m_rings == MAP_FAILED || m_entries == MAP_FAILED) return close();
  auto* base = static_cast<char*>(m_rings);
  m_sqes = static_cast<io_uring_sqe*>(m_entries);
  m_sq_tail = reinterpret_cast<unsigned*>(base + params.sq_off.tail);
  m_sq_array = reinterpret_cast<unsigned*>(base + params.sq_off.array);
  m_sq_mask = *reinterpret_cast<unsigned*>(base + params.sq_off.ring_mask);
  m_cq_head = reinterpret_cast<unsigned*>(base + params.cq_off.head);
  m_cq_tail = reinterpret_cast<unsigned*>(base + params.cq_off.tail);
  m_cq_mask = *reinterpret_cast<unsigned*>(base + params.cq_off.ring_mask);
  m_cqes = reinterpret_cast<io_uring_cqe*>(base + params.cq_off.cqes);
  // A 0 leaves the bounded limit as it is. The result is ignored because the ring works without
  // the limit too.
  unsigned workers[2] = {0, ring_workers};  // bounded, unbounded
  (void)::syscall(__NR_io_uring_register, m_fd, IORING_REGISTER_IOWQ_MAX_WORKERS, workers, 2);
}

// Resets what it releases, so the destructor can run it again after a failed open().
void StatusRing::close() {
  if (m_entries != MAP_FAILED) ::munmap(m_entries, m_entries_size);
  if (m_rings != MAP_FAILED) ::munmap(m_rings, m_rings_size);
  m_entries = m_rings = MAP_FAILED;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool StatusRing::query(int folder_fd, std::span<const char* const> names, std::span<EntryStatus> out) {
  const auto count = static_cast<unsigned>(names.size());
  unsigned tail = *m_sq_tail;  // only this thread moves it
  for (unsigned i = 0; i < count; ++i) {
    // The tail counts on without being reset and the mask picks the slot: with 256 slots, tail 300
    // falls on slot 44.
    const unsigned slot = tail & m_sq_mask;
    io_uring_sqe& entry = m_sqes[slot];
    std::memset(&entry, 0, sizeof entry);
    entry.opcode = IORING_OP_STATX;
    entry.fd = folder_fd;
    entry.addr = reinterpret_cast<std::uint64_t>(names[i]);
    entry.len = listed_fields;
    entry.off = reinterpret_cast<std::uint64_t>(&m_found[i]);
    entry.statx_flags = AT_SYMLINK_NOFOLLOW;
    // Completions may arrive in any order; the position carried here leads each one back to its
    // name.
    entry.user_data = i;
    m_sq_array[slot] = slot;
    ++tail;
  }
  // The release order makes the filled entries visible to the kernel before the tail that
  // announces them.
  __atomic_store_n(m_sq_tail, tail, __ATOMIC_RELEASE);

  unsigned unsubmitted = count;
  unsigned completed = 0;
  std::array<bool, ring_entries> answered{};
  while (completed < count) {
    // Submits what the kernel has not yet taken and waits for all that is missing: with 100 of 256
    // answered, it waits for 156. After an interrupted or busy call the loop still collects
    // finished answers, then tries again.
    const int submitted = enter(unsubmitted, count - completed);
    if (submitted < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
      // The ring is not used again. What the kernel may still do with queries it took only
      // reads the caller's names and writes this ring's own buffers, which live as long as
      // the thread: the names not answered yet are asked one at a time.
      m_broken = true;
      for (unsigned i = 0; i < count; ++i) {
        if (!answered[i]) out[i] = one_status(folder_fd, names[i]);
      }
      return true;
    }
    if (submitted > 0) unsubmitted -= std::min(unsubmitted, static_cast<unsigned>(submitted));
    unsigned head = *m_cq_head;
    const unsigned ready = __atomic_load_n(m_cq_tail, __ATOMIC_ACQUIRE);
    for (; head != ready; ++head) {
      const io_uring_cqe& done = m_cqes[head & m_cq_mask];
      const auto i = static_cast<std::size_t>(done.user_data);
      // A negative result is the errno negated: -2 is stored as error 2, ENOENT.
      out[i] = done.res < 0 ? failed(-done.res) : from_statx(m_found[i]);
      answered[i] = true;
      ++completed;
    }
    // Moved only after the answers are copied, since it hands their slots back to the kernel.
    __atomic_store_n(m_cq_head, head, __ATOMIC_RELEASE);
  }
  return true;
}

}  // namespace

void status_beside(int folder_fd, std::span<const char* const> names, std::span<EntryStatus> out, StatusWay way) {
  if (way == StatusWay::batched && names.size() > 1) {
    // Built on a thread's first batched call and closed when the thread ends; with no sharing it
    // needs no lock.
    thread_local StatusRing ring;
    std::size_t done = 0;
    while (done < names.size() && ring.usable()) {
      // 600 names go out as parts of 256, 256 and 88.
      const std::size_t part = std::min<std::size_t>(ring_entries, names.size() - done);
      if (!ring.query(folder_fd, names.subspan(done, part), out.subspan(done, part))) break;
      done += part;
    }
    // A part during which the ring broke is already complete, so this starts at the first name
    // never handed over.
    for (; done < names.size(); ++done) out[done] = one_status(folder_fd, names[done]);
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = one_status(folder_fd, names[i]);
}

}  // namespace yeru::lan_share
