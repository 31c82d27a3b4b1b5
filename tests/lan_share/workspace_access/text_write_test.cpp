// Writing texts over the LAN: in place, under the edit lock, with conflict copies.

#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"
#include "lan_share/workspace_access/text_routes.hpp"
#include "workspace/file_access.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::brief;
using testing::send_json;
using testing::ShareFixture;
using testing::write_file;
using testing::set_mtime;
using testing::TestDevice;

// The fake clock's wall time, 1750000000 s, in the copies' stamp.
constexpr const char* stamp = "2025-06-15 150640";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}


std::uint64_t mtime_ms(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
}


class TextWrites : public ::testing::Test {
 protected:
  void start(unsigned address_n) {
    share = std::make_unique<ShareFixture>(address_n);
    testing::store_devices(*share, {holder, testing::writer(2)});
    write_file(share->workspace / "notes" / "plan.md", "old plan");
    share->start();
  }

  std::string take(const std::string& path) {
    return brief(send_json(*share, "POST", "/api/locks", holder, Json{{"path", path}}));
  }

  testing::HttpReply put(const Json& body) { return send_json(*share, "PUT", "/api/text", holder, body); }

  const TestDevice holder = testing::writer(1);
  std::unique_ptr<ShareFixture> share;
};

TEST_F(TextWrites, AWriteReplacesTheNoteInPlaceAndTellsTheHost) {
  start(230);
  const fs::path note = share->workspace / "notes" / "plan.md";
  ASSERT_EQ(::chmod(note.c_str(), 0640), 0);
  fs::create_hard_link(note, share->base / "elsewhere.md");
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  ASSERT_EQ(take("notes/plan.md"), R"(200 {"expiresIn":120,"ok":true})");

  const std::string text = "新的计划\n- 第一步\n";
  const auto reply = put(Json{{"path", "notes\\plan.md"}, {"text", text}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  struct stat after {};
  ASSERT_EQ(::stat(note.c_str(), &after), 0);
  EXPECT_EQ(reply.body, R"({"mtime":)" + std::to_string(mtime_ms(note)) + R"(,"size":)" + std::to_string(text.size()) + "}");
  EXPECT_EQ(read_file(note), text);
  // The same file: its identity, its other name and its mode are kept.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(share->base / "elsewhere.md"), text);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  ASSERT_TRUE(share->wait_for_event("yeru:lan-share-changed"));
  EXPECT_EQ(share->events().back().payload, "notes\\plan.md");  // as the browser sent it

  // Shorter text leaves nothing of the old behind; a note in UTF-16 is stored as UTF-8
  // without a byte-order mark.
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "ab"}}).status, 200u);
  EXPECT_EQ(read_file(note), "ab");
  write_file(share->workspace / "notes" / "wide.md", std::string("\xff\xfe" "a\0b\0", 6));
  EXPECT_EQ(take("notes/wide.md").substr(0, 3), "200");
  EXPECT_EQ(put(Json{{"path", "notes/wide.md"}, {"text", "ab"}}).body.substr(0, 9), R"({"mtime":)");
  EXPECT_EQ(read_file(share->workspace / "notes" / "wide.md"), "ab");
  write_file(share->workspace / "notes" / "old.txt", "\xd6\xd0\xce\xc4");  // 中文 in GBK
  const auto before_write = Json::parse(testing::get(*share, "/api/text?path=notes/old.txt", holder).body);
  EXPECT_EQ(before_write["encoding"], "GBK");
  EXPECT_EQ(take("notes/old.txt").substr(0, 3), "200");
  EXPECT_EQ(put(Json{{"path", "notes/old.txt"}, {"text", before_write["text"]}}).status, 200u);
  EXPECT_EQ(read_file(share->workspace / "notes" / "old.txt"), "中文");
  EXPECT_EQ(Json::parse(testing::get(*share, "/api/text?path=notes/old.txt", holder).body)["encoding"], "UTF-8");
  // The write neither renews nor releases the lock.
  EXPECT_EQ(brief(send_json(*share, "POST", "/api/locks", testing::writer(2), Json{{"path", "notes/plan.md"}})),
            R"(409 {"error":"另一台设备正在编辑"})");
}

TEST_F(TextWrites, AStaleTimeGoesToAConflictCopyBesideTheNote) {
  start(231);
  const fs::path note = share->workspace / "notes" / "plan.md";
  set_mtime(note, 1'600'000'000'000);
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");

  const Json stale{{"path", "notes\\plan.md"}, {"text", "mine"}, {"expectedMtime", 1'500'000'000'000}};
  const std::string first = std::string("plan (冲突 ") + stamp + ").md";
  const std::string second = std::string("plan (冲突 ") + stamp + "-1).md";
  EXPECT_EQ(brief(put(stale)), R"(409 {"conflictPath":"notes/)" + first + R"(","error":"conflict"})");
  EXPECT_EQ(brief(put(stale)), R"(409 {"conflictPath":"notes/)" + second + R"(","error":"conflict"})");
  EXPECT_EQ(read_file(share->workspace / "notes" / first), "mine");
  EXPECT_EQ(read_file(share->workspace / "notes" / second), "mine");
  EXPECT_EQ(read_file(note), "old plan");
  EXPECT_EQ(share->count_events("yeru:lan-share-changed"), 0u);

  // The time the browser was given is no conflict; neither is 0 or none.
  EXPECT_EQ(Json::parse(testing::get(*share, "/api/text?path=notes/plan.md", holder).body)["mtime"], 1'600'000'000'000u);
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "v2"}, {"expectedMtime", 1'600'000'000'000}}).status, 200u);
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "v3"}, {"expectedMtime", 0}}).status, 200u);
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "v4"}}).status, 200u);
  EXPECT_EQ(read_file(note), "v4");
  // A note that vanished since it was locked is written anew, whatever time was expected.
  fs::remove(note);
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "v5"}, {"expectedMtime", 42}}).status, 200u);
  EXPECT_EQ(read_file(note), "v5");
}

// The time a browser is given stands for the exact version it read: a change that keeps the
// millisecond (a save within it, or a time set back by another program) is still a change.
TEST_F(TextWrites, AChangeWithinTheSameMillisecondIsAConflict) {
  start(239);
  const fs::path note = share->workspace / "notes" / "plan.md";
  const fs::path replacement = share->workspace / "notes" / "new.tmp";
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string kept;
  };
  const std::vector<Case> cases = {
      // rewritten in place, as long as before
      {"same length", [&] { write_file(note, "new plan"); }, "new plan"},
      // rewritten in place, longer
      {"longer", [&] { write_file(note, "a longer plan"); }, "a longer plan"},
      // replaced by another file under the same name (an editor's rename)
      {"renamed over", [&] { write_file(replacement, "renamed!"); fs::rename(replacement, note); }, "renamed!"},
  };
  for (const auto& [what, change, kept] : cases) {
    write_file(note, "old plan");
    const auto read = testing::get(*share, "/api/text?path=notes/plan.md", holder);
    ASSERT_EQ(read.status, 200u) << read.body;
    const std::uint64_t seen = Json::parse(read.body)["mtime"];
    struct stat given {};
    ASSERT_EQ(::stat(note.c_str(), &given), 0);
    change();
    // Another program puts the time back to the very nanosecond the browser was given.
    const timespec times[2] = {given.st_atim, given.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
    ASSERT_EQ(mtime_ms(note), seen);

    const auto reply = put(Json{{"path", "notes/plan.md"}, {"text", "mine"}, {"expectedMtime", seen}});
    ASSERT_EQ(reply.status, 409u) << what << ": " << reply.body;
    EXPECT_EQ(read_file(note), kept) << what;
    const std::string copy = Json::parse(reply.body)["conflictPath"];
    EXPECT_EQ(read_file(share->workspace / copy), "mine") << what;
    fs::remove(share->workspace / copy);
  }
  // A time no browser was given stands for no version it read.
  write_file(note, "old plan");
  set_mtime(note, 1'600'000'000'000);
  EXPECT_EQ(put(Json{{"path", "notes/plan.md"}, {"text", "mine"}, {"expectedMtime", 1'600'000'000'000}}).status, 409u);
  EXPECT_EQ(read_file(note), "old plan");
}

TEST_F(TextWrites, AConflictThroughALinkNamesTheCopyWhereItIs) {
  start(238);
  write_file(share->workspace / "real" / "plan.md", "real plan");
  set_mtime(share->workspace / "real" / "plan.md", 1'600'000'000'000);
  fs::create_directories(share->workspace / "shortcuts");
  fs::create_symlink("../real/plan.md", share->workspace / "shortcuts" / "plan.md");
  ASSERT_EQ(take("shortcuts/plan.md").substr(0, 3), "200");
  const auto reply = put(Json{{"path", "shortcuts/plan.md"}, {"text", "mine"}, {"expectedMtime", 1}});
  ASSERT_EQ(reply.status, 409u) << reply.body;
  const std::string copy = Json::parse(reply.body)["conflictPath"];
  EXPECT_EQ(copy, std::string("real/plan (冲突 ") + stamp + ").md");
  EXPECT_EQ(read_file(share->workspace / copy), "mine");
  // A write through the link goes to the file it names; the link stays a link.
  EXPECT_EQ(put(Json{{"path", "shortcuts/plan.md"}, {"text", "through"}}).status, 200u);
  EXPECT_EQ(read_file(share->workspace / "real" / "plan.md"), "through");
  EXPECT_TRUE(fs::is_symlink(share->workspace / "shortcuts" / "plan.md"));
}

TEST_F(TextWrites, WhenEveryConflictNameOfTheSecondIsTakenNoneIsReplaced) {
  start(232);
  write_file(share->workspace / "README", "readme");
  set_mtime(share->workspace / "README", 1'600'000'000'000);
  for (unsigned n = 0; n < conflict_copy_candidates; ++n) {
    write_file(share->workspace / conflict_copy_name("README", stamp, n), "earlier " + std::to_string(n));
  }
  ASSERT_EQ(take("README").substr(0, 3), "200");
  EXPECT_EQ(brief(put(Json{{"path", "README"}, {"text", "x"}, {"expectedMtime", 1}})),
            R"x(500 {"error":"File exists (os error 17)"})x");
  EXPECT_EQ(read_file(share->workspace / conflict_copy_name("README", stamp, 0)), "earlier 0");
  EXPECT_EQ(read_file(share->workspace / conflict_copy_name("README", stamp, 99)), "earlier 99");
  EXPECT_EQ(read_file(share->workspace / "README"), "readme");
}

TEST_F(TextWrites, TargetsThatCannotBeWritten) {
  start(233);
  fs::create_directories(share->workspace / "folder");
  ASSERT_EQ(::mkfifo((share->workspace / "pipe.md").c_str(), 0600), 0);
  for (const char* path : {"folder", "pipe.md"}) ASSERT_EQ(take(path).substr(0, 3), "200") << path;
  EXPECT_EQ(brief(put(Json{{"path", "folder"}, {"text", "x"}})), R"x(500 {"error":"Is a directory (os error 21)"})x");
  // A FIFO without a reader fails at once; it never holds up a worker.
  EXPECT_EQ(brief(put(Json{{"path", "pipe.md"}, {"text", "x"}})), R"x(500 {"error":"No such device or address (os error 6)"})x");
  EXPECT_EQ(brief(put(Json{{"path", "missing/new.md"}, {"text", "x"}})), R"(404 {"error":"目录不存在"})");
  EXPECT_EQ(brief(put(Json{{"path", "../x.md"}, {"text", "x"}})), R"(400 {"error":"非法路径"})");
  // A lock can only be taken on what exists, so a new file's write has none and is refused.
  EXPECT_EQ(brief(put(Json{{"path", "notes/other.md"}, {"text", "x"}})), R"(409 {"error":"请先取得编辑锁"})");
  EXPECT_FALSE(fs::exists(share->workspace / "notes" / "other.md"));
}

TEST_F(TextWrites, BodiesTheFrameworkRejects) {
  start(234);
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  const auto status_of = [&](const std::string& body, const std::string& type = "application/json") {
    const std::string headers = testing::cookie_of(holder) + "x-yeru-request: 1\r\nContent-Type: " + type + "\r\n";
    return share->send(testing::make_request("PUT", "/api/text", share->host(), headers, body))->status;
  };
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {R"({"path":"notes/plan.md","text":"a","expectedMtime":null})", 422},
      {R"({"path":"notes/plan.md","text":"a","expectedMtime":-1})", 422},
      {R"({"path":"notes/plan.md","text":"a","expectedMtime":1.5})", 422},
      {R"({"path":"notes/plan.md","text":"a","text":"b"})", 400},
      {R"({"path":"notes/plan.md"})", 422},
      {R"(["notes/plan.md","a",null])", 422},
      {R"(["notes/plan.md","from an array",0])", 200},
      {R"({"path":"notes/plan.md","text":"with more keys","other":[1]})", 200},
  };
  for (const auto& [body, status] : cases) EXPECT_EQ(status_of(body), status) << body;
  EXPECT_EQ(status_of(R"({"path":"notes/plan.md","text":"a"})", "text/plain"), 415u);
  EXPECT_EQ(read_file(share->workspace / "notes" / "plan.md"), "with more keys");
}

TEST(ConflictNames, StemExtensionStampAndClientPath) {
  EXPECT_EQ(conflict_stamp(0), "1970-01-01 000000");
  EXPECT_EQ(conflict_stamp(1'750'000'000), "2025-06-15 150640");
  EXPECT_EQ(conflict_stamp(951'782'400), "2000-02-29 000000");  // a leap day
  const std::vector<std::tuple<std::string, unsigned, std::string>> names = {
      {"plan.md", 0, "plan (冲突 S).md"},
      {"plan.md", 7, "plan (冲突 S-7).md"},
      {"README", 0, "README (冲突 S).md"},
      {"a.tar.gz", 0, "a.tar (冲突 S).gz"},
      {"笔记.txt", 99, "笔记 (冲突 S-99).txt"},
      {"bad\xff.md", 0, "note (冲突 S).md"},
      {"a.\xff", 0, "a (冲突 S).md"},
  };
  for (const auto& [file, n, expected] : names) EXPECT_EQ(conflict_copy_name(file, "S", n), expected) << file;
  EXPECT_EQ(share_relative_path("/w/root", "/w/root/C"), "C");
  EXPECT_EQ(share_relative_path("/w/root", "/w/root/a/b/C"), "a/b/C");
}

// The lost-update races: many writes of one holder at once.
class TextWriteRaces : public TextWrites {
 protected:
  // Sends every body on its own connection, all but the last byte first and then the last
  // bytes together, so that the requests reach the server at the same moment; the replies
  // in body order.
  std::vector<testing::HttpReply> put_all(const std::vector<Json>& bodies) {
    std::vector<std::unique_ptr<testing::TestConnection>> connections;
    std::vector<std::string> requests;
    for (const auto& body : bodies) {
      requests.push_back(testing::make_request("PUT", "/api/text", share->host(),
                                               testing::write_headers(*share, holder), dump_json(body)));
      connections.push_back(std::make_unique<testing::TestConnection>(share->address, share->port()));
      EXPECT_TRUE(connections.back()->send(std::string_view(requests.back()).substr(0, requests.back().size() - 1)));
    }
    std::this_thread::sleep_for(5ms);  // let the server read everything but the last bytes
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_TRUE(connections[i]->send(requests[i].substr(requests[i].size() - 1)));
    std::vector<testing::HttpReply> replies;
    for (auto& connection : connections) replies.push_back(connection->read_reply().value_or(testing::HttpReply{}));
    return replies;
  }

  // Texts of about the same length (the server reads them in about the same time, so their
  // writes meet), but not quite, so that two writes mixed in the file cannot pass for one.
  static std::string submission(std::size_t i) {
    return std::string(32 * 1024 + i * 4096, static_cast<char>('a' + i));
  }
};

// Pairs of writes that reach the server together, round after round: the server runs two
// handlers at once here, so each round gives the two writes a chance to interleave.
constexpr int race_rounds = 300;

TEST_F(TextWriteRaces, OverlappingWritesLeaveExactlyOneWholeSubmission) {
  start(235);
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  for (int round = 0; round < race_rounds; ++round) {
    const auto replies = put_all({Json{{"path", "notes/plan.md"}, {"text", submission(0)}},
                                  Json{{"path", "notes/plan.md"}, {"text", submission(1)}}});
    for (const auto& reply : replies) ASSERT_EQ(reply.status, 200u) << reply.body;
    const std::string stored = read_file(share->workspace / "notes" / "plan.md");
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(stored, submission(static_cast<std::size_t>(stored.front() - 'a')))
        << "round " << round << ": the texts were mixed";
  }
}

TEST_F(TextWriteRaces, WritesThatSawTheSameVersionWriteOnceAndCopyTheRest) {
  start(236);
  const fs::path note = share->workspace / "notes" / "plan.md";
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  for (int round = 0; round < race_rounds; ++round) {
    set_mtime(note, 1'600'000'000'000 + static_cast<std::uint64_t>(round));
    const std::uint64_t seen = Json::parse(testing::get(*share, "/api/text?path=notes/plan.md", holder).body)["mtime"];
    const auto replies = put_all({Json{{"path", "notes/plan.md"}, {"text", submission(0)}, {"expectedMtime", seen}},
                                  Json{{"path", "notes/plan.md"}, {"text", submission(1)}, {"expectedMtime", seen}}});
    std::size_t written = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (replies[i].status == 200) {
        ++written;
        EXPECT_EQ(read_file(note), submission(i)) << "round " << round;
        continue;
      }
      ASSERT_EQ(replies[i].status, 409u) << replies[i].body;
      const std::string copy = Json::parse(replies[i].body)["conflictPath"];
      EXPECT_EQ(read_file(share->workspace / copy), submission(i)) << copy;
      fs::remove(share->workspace / copy);
    }
    ASSERT_EQ(written, 1u) << "round " << round << ": one version was overwritten unseen";
  }
}

// The host saves A, the browser reads it, the host saves B at once (often within the same
// millisecond), the browser writes against what it read: B is never replaced unseen.
TEST_F(TextWriteRaces, AHostSaveRightAfterTheReadIsNeverReplaced) {
  start(254);
  const fs::path note = share->workspace / "notes" / "plan.md";
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  int same_millisecond = 0;
  for (int round = 0; round < race_rounds; ++round) {
    const std::string saved_b = "host B " + std::to_string(round) + (round % 2 == 0 ? "" : " longer");
    ASSERT_TRUE(workspace::write_file(note.string(), "host A " + std::to_string(round)));
    const auto read = testing::get(*share, "/api/text?path=notes/plan.md", holder);
    ASSERT_EQ(read.status, 200u) << read.body;
    ASSERT_TRUE(workspace::write_file(note.string(), saved_b));
    const std::uint64_t seen = Json::parse(read.body)["mtime"];
    if (mtime_ms(note) == seen) ++same_millisecond;

    const auto reply = put(Json{{"path", "notes/plan.md"}, {"text", "device"}, {"expectedMtime", seen}});
    ASSERT_EQ(reply.status, 409u) << "round " << round << ": B was replaced unseen; " << reply.body;
    ASSERT_EQ(read_file(note), saved_b) << "round " << round;
    const std::string copy = Json::parse(reply.body)["conflictPath"];
    ASSERT_EQ(read_file(share->workspace / copy), "device") << "round " << round;
    fs::remove(share->workspace / copy);
  }
  std::printf("[ info ] %d of %d rounds saved B within the millisecond the browser was given\n", same_millisecond,
              race_rounds);
}

TEST_F(TextWriteRaces, ParallelConflictsGiveCompleteDistinctCopies) {
  start(237);
  const fs::path note = share->workspace / "notes" / "plan.md";
  set_mtime(note, 1'600'000'000'000);
  ASSERT_EQ(take("notes/plan.md").substr(0, 3), "200");
  std::vector<Json> bodies;
  for (std::size_t i = 0; i < 12; ++i) {
    bodies.push_back(Json{{"path", "notes/plan.md"}, {"text", submission(i)}, {"expectedMtime", 1}});
  }
  std::set<std::string> copies;
  const auto replies = put_all(bodies);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].status, 409u) << replies[i].body;
    const std::string copy = Json::parse(replies[i].body)["conflictPath"];
    EXPECT_TRUE(copies.insert(copy).second) << copy << " was handed out twice";
    EXPECT_EQ(read_file(share->workspace / copy), submission(i)) << copy;
  }
  EXPECT_EQ(read_file(note), "old plan");
}

}  // namespace
}  // namespace yeru::lan_share
