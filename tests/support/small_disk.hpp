#pragma once
// A small file system of its own, mounted on a folder of the test for as long as the test
// runs, so that a full disk is real: a tmpfs of a given size, or an ext2 image on a loop
// device (a file system that cannot reserve blocks ahead: fallocate answers EOPNOTSUPP).
// Mounting needs root (or the right capability); where it cannot be done, `reason()` says
// why and the test skips with it.

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::testing {

enum class DiskKind { tmpfs, ext2 };

class SmallDisk {
 public:
  // `bytes`: the size of the tmpfs, or of the ext2 image (1 KiB blocks, no reserve).
  SmallDisk(DiskKind kind, std::size_t bytes) : m_mount_point(m_folder.make_dir("disk")) {
    m_reason = kind == DiskKind::tmpfs ? mount_tmpfs(bytes) : mount_ext2(bytes);
    m_mounted = m_reason.empty();
  }
  ~SmallDisk() {
    // Lazily, so that a descriptor a failed test left open cannot keep the mount alive in
    // the folder about to be removed; the loop device detaches itself once unmounted.
    if (m_mounted) ::umount2(m_mount_point.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  // Why the disk could not be mounted (empty when it was).
  const std::string& reason() const { return m_reason; }

  const std::string& path() const { return m_mount_point; }
  std::string operator/(std::string_view relative) const { return m_mount_point + "/" + std::string(relative); }

  // Writes a file on the disk; false when it does not fit whole.
  bool write(std::string_view relative, std::string_view bytes) const {
    const int fd = ::open((*this / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    const bool flushed = ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed && done == bytes.size();
  }

  // Fills what is left of the disk with a file of its own, "filler", then gives back
  // `leave_free` bytes of it (a whole number of blocks or pages).
  void fill(std::size_t leave_free = 0) const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    // Blocks first, then single bytes for what is left of the last block.
    for (std::size_t size : {block.size(), std::size_t{1}}) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    ::fsync(fd);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (leave_free > 0) {
      ASSERT_GE(size, static_cast<off_t>(leave_free));
      ASSERT_EQ(::truncate(filler().c_str(), size - static_cast<off_t>(leave_free)), 0);
    }
  }

  std::string filler() const { return *this / "filler"; }

  // The names on the disk, sorted (the filler left out).
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_mount_point)) {
      const std::string name = entry.path().filename();
      if (name != "filler" && name != "lost+found") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string mount_tmpfs(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", m_mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    return {};
  }

  std::string mount_ext2(std::size_t bytes) {
    const std::string image = m_folder / "disk.img";
    {
      const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return "cannot make the image file";
      ::close(fd);
    }
    if (::access("/usr/sbin/mkfs.ext2", X_OK) != 0 && ::access("/sbin/mkfs.ext2", X_OK) != 0) {
      return "mkfs.ext2 is not installed (e2fsprogs)";
    }
    const std::string mkfs = ::access("/usr/sbin/mkfs.ext2", X_OK) == 0 ? "/usr/sbin/mkfs.ext2" : "/sbin/mkfs.ext2";
    ChildProcess format({mkfs, "-q", "-F", "-b", "1024", "-m", "0", image});
    if (const auto [code, output] = format.finish(); code != 0) return "mkfs.ext2 failed";
    const std::string device = attach_loop(image);
    if (device.empty()) return "cannot attach a loop device: " + std::string(std::strerror(errno));
    if (::mount(device.c_str(), m_mount_point.c_str(), "ext2", 0, nullptr) != 0) {
      const int error = errno;
      detach_loop();
      return "cannot mount the ext2 image: " + std::string(std::strerror(error));
    }
    // Once mounted, the mount holds the device; closing ours lets it detach itself when the
    // disk is unmounted.
    ::close(m_loop);
    m_loop = -1;
    return {};
  }

  // A free loop device set up over the image, detaching itself when nothing holds it.
  std::string attach_loop(const std::string& image) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return {};
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string device;
    // Another process may take the free device between the query and the set-up.
    for (int attempt = 0; attempt < 20 && backing >= 0 && device.empty(); ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string candidate = "/dev/loop" + std::to_string(number);
      m_loop = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
      if (m_loop < 0) continue;
      loop_config config{};
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(m_loop, LOOP_CONFIGURE, &config) == 0) {
        device = candidate;
      } else {
        ::close(m_loop);
        m_loop = -1;
        if (errno != EBUSY) break;
      }
    }
    const int error = errno;
    if (backing >= 0) ::close(backing);
    ::close(control);
    errno = error;
    return device;
  }

  void detach_loop() {
    if (m_loop < 0) return;
    ::ioctl(m_loop, LOOP_CLR_FD, 0);
    ::close(m_loop);
    m_loop = -1;
  }

  TempFolder m_folder;
  std::string m_mount_point;
  std::string m_reason;
  bool m_mounted = false;
  int m_loop = -1;
};

// Skips the test with the reason when the disk could not be mounted.
#define YERU_REQUIRE_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "no small disk of its own can be mounted here: " << (disk).reason()

}  // namespace yeru::testing
