// Readers that stop reading, and readers of files that change while they are sent: what
// they are answered never mixes two versions, and what waits for them is bounded and let go.

#include "lan_share/share_state.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::brief;
using testing::make_request;
using testing::ShareFixture;
using testing::write_file;
using testing::TestConnection;

std::string put_text(const ShareFixture& share, const testing::TestDevice& device, const std::string& path,
                     const std::string& text) {
  return make_request("PUT", "/api/text", share.host(), testing::write_headers(share, device),
                      dump_json(Json{{"path", path}, {"text", text}}));
}

// Drops the file's pages from the page cache (they are clean once synced), so that the next
// read of it goes to the blocking pool.
void evict_from_cache(const fs::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  ASSERT_EQ(::fdatasync(file.get()), 0);
  ASSERT_EQ(::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
}

// Blob reads of a note that a device keeps rewriting: a complete 200 answer holds one
// version's bytes, whether its chunks came from the page cache or from the pool; an answer
// that met a write fails as a transfer (the connection closes before its last byte).
TEST(HostileReaders, BlobReadsDuringWritesAreNeverCompleteAndTorn) {
  ShareFixture share(108);
  const auto writer = testing::writer(1);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {writer, reader});
  constexpr std::size_t size = 2 * 1024 * 1024;
  const fs::path note = share.workspace / "big.md";
  write_file(note, std::string(size, 'a'));
  share.start();
  ASSERT_EQ(brief(testing::send_json(share, "POST", "/api/locks", writer, Json{{"path", "big.md"}})).substr(0, 3),
            "200");

  std::atomic<bool> done{false};
  std::atomic<int> complete{0};
  std::atomic<int> failed{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      const std::string request = make_request("GET", "/api/blob?path=big.md", share.host(), testing::cookie_of(reader));
      auto connection = std::make_unique<TestConnection>(share.address, share.port());
      while (!done.load()) {
        if (!connection->send(request)) return;
        const auto reply = connection->read_reply();
        if (!reply) {
          ++failed;  // cut short: a failed transfer, never taken for the file
          connection = std::make_unique<TestConnection>(share.address, share.port());
          continue;
        }
        if (reply->status != 200) return;
        ++complete;
        const std::string& bytes = reply->body;
        if (bytes.empty() || bytes.find_first_not_of(bytes.front()) != std::string::npos ||
            (bytes.front() != 'a' && bytes.front() != 'b')) {
          ++torn;
        }
      }
    });
  }
  TestConnection connection(share.address, share.port());
  for (int round = 0; round < 40; ++round) {
    // Every other version is written with the sizes apart too: a shorter one cuts the note.
    const std::size_t length = round % 2 == 0 ? size / 2 : size;
    ASSERT_TRUE(connection.send(put_text(share, writer, "big.md", std::string(length, round % 2 == 0 ? 'b' : 'a'))));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200u) << reply->body;
    if (round % 4 == 1) evict_from_cache(note);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  for (auto& thread : readers) thread.join();
  EXPECT_GT(complete.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << complete.load() << " complete answers (" << failed.load() << " failed)";
}

// Readers that ask for a large note and never read its answer: an answer waiting to be sent
// keeps its room in the device's text bound (and the share's), so the device's other requests
// wait their turn before anything is read or built for them, and all the room comes back once
// the readers leave. (The memory this keeps the share within is measured by
// bench/lan_share_load.mjs.)
TEST(HostileReaders, AnswersWaitingForStalledReadersHoldTheirRoom) {
  ShareFixture share(109);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  constexpr std::size_t size = 16 * 1024 * 1024;
  write_file(share.workspace / "big.md", std::string(size, 'x'));
  share.start();
  const std::string request = make_request("GET", "/api/text?path=big.md", share.host(), testing::cookie_of(reader));
  const auto state = share.share_state();
  const auto device_room = state->texts_by_device.of(reader.id);

  std::vector<std::unique_ptr<TestConnection>> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(std::make_unique<TestConnection>(share.address, share.port()));
    ASSERT_TRUE(stalled.back()->send(request));
  }
  const auto answered = [&] {
    return std::count_if(stalled.begin(), stalled.end(), [](const auto& c) { return c->has_unread_bytes(); });
  };
  // The first answer is built and sent as far as the reader's buffers take it; its room stays
  // taken while nobody reads, so only as many answers as the device's bound holds are built.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return answered() > 0; }));
  std::this_thread::sleep_for(2s);
  const auto most_answers = static_cast<long>(device_room->capacity() / size);
  EXPECT_LE(answered(), most_answers);
  EXPECT_GE(device_room->held(), size);
  EXPECT_LE(device_room->held(), device_room->capacity());

  // The readers leave: every answer and waiting request lets go. A request let go while it
  // waited gives back its two leases one after the other, so the share's room can be empty a
  // moment before the device's is.
  stalled.clear();
  EXPECT_TRUE(
      yeru::testing::wait_until([&] { return state->texts.held() == 0 && device_room->held() == 0; }));
  EXPECT_EQ(state->texts.held(), 0u);
  EXPECT_EQ(device_room->held(), 0u);
}

// A text answer holds its room while its reader does not read, and the reader is let go after
// the write timeout, giving the room back while it is still connected.
TEST(HostileReaders, AStalledTextReaderIsLetGoAfterTheWriteTimeout) {
  ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(1000);
  ShareFixture share(251, limits);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  write_file(share.workspace / "big.md", std::string(16 * 1024 * 1024, 'y'));
  share.start();
  TestConnection stalled(share.address, share.port());
  ASSERT_TRUE(stalled.send(make_request("GET", "/api/text?path=big.md", share.host(), testing::cookie_of(reader))));
  const auto state = share.share_state();
  ASSERT_TRUE(yeru::testing::wait_until([&] { return stalled.has_unread_bytes(); }));
  EXPECT_GE(state->texts.held(), 16u * 1024 * 1024);  // the answer, not yet sent
  EXPECT_TRUE(yeru::testing::wait_until([&] { return state->texts.held() == 0; }));
  EXPECT_TRUE(stalled.wait_closed());
}

// Text answers are counted in their bounds as they are sent, escapes included: a NUL is six
// bytes there. An answer larger than a bound is refused with the text bounds' error, however
// alone it would be; one that fits holds room for every byte it sends until it is sent.
TEST(HostileReaders, TextAnswersCountAsSent) {
  constexpr std::uint64_t mib = 1024 * 1024;
  ServerLimits limits;
  limits.text_bytes_per_device = 32 * mib;
  ShareFixture share(252, limits);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  const auto sparse = [&](const char* name, std::uint64_t size) {
    write_file(share.workspace / name, "");
    ASSERT_EQ(::truncate((share.workspace / name).c_str(), static_cast<off_t>(size)), 0);
  };
  sparse("zeros-6.md", 6 * mib);  // 36 MiB as sent
  sparse("zeros-4.md", 4 * mib);  // 24 MiB as sent
  write_file(share.workspace / "plain-33.md", std::string(33 * mib, 'x'));
  share.start();
  const std::string too_large = R"x(500 {"error":"File too large (os error 27)"})x";
  for (const char* path : {"zeros-6.md", "plain-33.md"}) {
    const auto reply = testing::get(share, std::string("/api/text?path=") + path, reader);
    EXPECT_EQ(testing::brief(reply).substr(0, too_large.size()), too_large) << path;  // an answer would be huge
  }

  const auto state = share.share_state();
  const auto device_room = state->texts_by_device.of(reader.id);
  TestConnection stalled(share.address, share.port());
  ASSERT_TRUE(stalled.send(make_request("GET", "/api/text?path=zeros-4.md", share.host(), testing::cookie_of(reader))));
  ASSERT_TRUE(yeru::testing::wait_until([&] { return stalled.has_unread_bytes(); }));
  EXPECT_GE(device_room->held(), 24 * mib);
  EXPECT_GE(state->texts.held(), 24 * mib);
  const auto answer = stalled.read_reply();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200u);
  EXPECT_GE(answer->body.size(), 24 * mib);
  EXPECT_TRUE(yeru::testing::wait_until([&] { return state->texts.held() == 0 && device_room->held() == 0; }));
}

}  // namespace
}  // namespace yeru::lan_share
