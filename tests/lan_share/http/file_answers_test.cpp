// Files answered by the share's server: sent from the page cache on the connection's thread
// when they are there, read on the blocking pool when they are not, and the same bytes
// either way, to fast, slow and stalled readers.

#include "lan_share/http/page_cache.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using testing::make_request;
using testing::ShareFixture;
using testing::write_file;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  return bytes;
}


// Drops the file's pages from the page cache (they are clean once synced).
void evict_from_cache(const fs::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  ASSERT_EQ(::fdatasync(file.get()), 0);
  ASSERT_EQ(::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
}

bool is_cached(const fs::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return range_is_cached(file.get(), 0, fs::file_size(path));
}

// A client with a small receive buffer that sends one request, waits, then reads until the
// server closes or ten seconds pass without a byte.
struct SlowReader {
  FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};

  bool connect(const ShareFixture& share) {
    const int small = 4096;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval deadline{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(share.port());
    ::inet_pton(AF_INET, share.address.c_str(), &address.sin_addr);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  bool send(const std::string& request) {
    return ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }

  // Everything up to the end of the connection; false when it did not end.
  bool read_to_end(std::string& received) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      return got == 0 || errno == ECONNRESET;
    }
  }
};

TEST(FileAnswers, TheSameBytesFromThePoolAndFromThePageCacheToFastAndSlowReaders) {
  ShareFixture share(119);
  const auto phone = testing::reader(1);
  testing::store_devices(share, {phone});
  const std::string bytes = patterned(3 * 1024 * 1024 + 5);
  write_file(share.workspace / "scan.pdf", bytes);
  share.start();
  const std::string request =
      make_request("GET", "/api/blob?path=scan.pdf", share.host(), testing::cookie_of(phone) + "Connection: close\r\n");

  evict_from_cache(share.workspace / "scan.pdf");
  if (is_cached(share.workspace / "scan.pdf")) GTEST_SKIP() << "this file system keeps the pages";
  const auto from_disk = share.send(request);
  ASSERT_TRUE(from_disk);
  EXPECT_TRUE(from_disk->body == bytes);
  // Reading it through the pool put it in the cache; it is sent from there now.
  ASSERT_TRUE(is_cached(share.workspace / "scan.pdf"));
  const auto from_cache = share.send(request);
  ASSERT_TRUE(from_cache);
  EXPECT_TRUE(from_cache->body == bytes);

  // A reader that leaves the bytes waiting makes the server wait for room, then go on.
  SlowReader slow;
  ASSERT_TRUE(slow.connect(share));
  ASSERT_TRUE(slow.send(request));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string received;
  ASSERT_TRUE(slow.read_to_end(received));
  ASSERT_GT(received.size(), bytes.size());
  EXPECT_TRUE(received.substr(received.size() - bytes.size()) == bytes);
}

TEST(FileAnswers, AReaderThatStopsReadingIsLetGoAfterTheWriteTimeout) {
  ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  ShareFixture share(120, limits);
  const auto phone = testing::reader(1);
  testing::store_devices(share, {phone});
  // More than the socket buffers on both sides hold.
  const std::string bytes = patterned(24 * 1024 * 1024);
  write_file(share.workspace / "movie.bin", bytes);
  share.start();
  ASSERT_TRUE(is_cached(share.workspace / "movie.bin"));

  SlowReader stalled;
  ASSERT_TRUE(stalled.connect(share));
  ASSERT_TRUE(stalled.send(make_request("GET", "/api/blob?path=movie.bin", share.host(), testing::cookie_of(phone))));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string received;
  // The server closed the connection with the answer unfinished; without the timeout it would
  // still be waiting, and the read would run into its own deadline instead.
  EXPECT_TRUE(stalled.read_to_end(received));
  EXPECT_LT(received.size(), bytes.size());
}

}  // namespace
}  // namespace yeru::lan_share
