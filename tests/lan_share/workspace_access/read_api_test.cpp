// The read API over a real share: session, tree and blob, with their checks in order.

#include "lan_share/workspace_access/read_routes.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/recent_folders.hpp"
#include "lan_share/workspace_access/text_routes.hpp"
#include "lan_share/workspace_access/tree_answer_cache.hpp"
#include "lan_share/workspace_access/tree_listing.hpp"
#include "workspace/encoding/text_decoding.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <fstream>
#include <functional>
#include <memory>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using testing::brief;
using testing::get;
using testing::make_request;
using testing::reader;
using testing::ShareFixture;
using testing::write_file;
using testing::set_mtime;
using testing::TestDevice;
using testing::writer;



// Keeps the order of the answer, so callers can check sorting and filtering in one comparison.
std::vector<std::string> names_of(const Json& tree) {
  std::vector<std::string> names;
  for (const auto& entry : tree["entries"]) names.push_back(entry["name"]);
  return names;
}

TEST(ReadApi, SessionTellsTheDeviceWhoItIsEvenWhileTheHostIsLocked) {
  ShareFixture share(200);
  const TestDevice phone = writer(1);
  // Has to come before start(), which loads the devices file.
  testing::store_devices(share, {phone, reader(1)});
  share.start();
  // Moves the clock off its starting value, so that the last_seen check below can tell a fresh
  // stamp from the start time: start_ms + 5000.
  share.clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(brief(get(share, "/api/session", phone)),
            R"(200 {"deviceId":"writer-1","name":"writer-1","permission":"write","hostLocked":false})");
  EXPECT_EQ(brief(get(share, "/api/session", reader(1))),
            R"(200 {"deviceId":"reader-1","name":"reader-1","permission":"read","hostLocked":false})");
  {
    // The session stamped the device as seen, in memory.
    const auto state = share.share_state();
    // The share is running, so its device map is read under its mutex. The inner block gives the
    // mutex up before the next session request, which stamps the same map.
    std::lock_guard lock(state->devices.mutex);
    EXPECT_EQ(state->devices.value.at("writer-1").last_seen, testing::FakeShareClock::start_ms + 5000);
  }

  // Set directly in the running share's state. The session still answers 200 and reports the lock,
  // while the three routes below answer 423.
  share.share_state()->host_locked = true;
  EXPECT_EQ(brief(get(share, "/api/session", phone)),
            R"(200 {"deviceId":"writer-1","name":"writer-1","permission":"write","hostLocked":true})");
  for (const char* target : {"/api/tree", "/api/text?path=a.md", "/api/blob?path=a.md"}) {
    // The host lock answers before the device is even looked at.
    EXPECT_EQ(brief(get(share, target, phone)), R"(423 {"error":"主机已锁定"})") << target;
    // An empty TestDevice has an empty token, which would otherwise be a 401; getting 423 shows
    // which check comes first.
    EXPECT_EQ(brief(get(share, target, TestDevice{})), R"(423 {"error":"主机已锁定"})") << target;
  }
}

TEST(ReadApi, RefusalsComeInTheApisOrder) {
  ShareFixture share(201);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  write_file(share.workspace / "notes" / "a.md", "A");
  // Placed beside the workspace, not in it, so the link made next leads out of the root.
  write_file(share.base / "outside.md", "secret");
  fs::create_symlink(share.base / "outside.md", share.workspace / "escape.md");
  share.start();
  // The permission "write" exists only in this record. The token was not stored, so the share
  // knows no such device.
  const TestDevice stranger{"x", "not-a-token", "write"};
  const auto no_cookie = share.send(make_request("GET", "/api/tree", share.host()));
  // The requests run while this table is being built, one after the other. The order shows in
  // pairs: "dir=.." from the stranger is a 401, and the same query from the phone is a 400, so the
  // device is checked before the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {brief(*no_cookie), R"(401 {"error":"请重新扫码连接"})"},
      {brief(get(share, "/api/tree?dir=..", stranger)), R"(401 {"error":"设备已失效，请重新扫码"})"},
      {brief(get(share, "/api/tree?dir=..", phone)), R"(400 {"error":"非法路径"})"},
      {brief(get(share, "/api/tree?dir=.hidden", phone)), R"(400 {"error":"非法路径"})"},
      {brief(get(share, "/api/blob?path=C:/x", phone)), R"(400 {"error":"非法路径"})"},
      {brief(get(share, "/api/tree?dir=missing", phone)), R"(404 {"error":"文件不存在"})"},
      {brief(get(share, "/api/blob?path=escape.md", phone)), R"(403 {"error":"路径越界"})"},
      {brief(get(share, "/api/tree?dir=notes/a.md", phone)), R"(400 {"error":"不是目录"})"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

  // Links that stay inside the root are followed, whether relative or absolute; a folder
  // link out of it is refused like a file link.
  fs::create_symlink("notes/a.md", share.workspace / "relative.md");
  fs::create_symlink(share.workspace / "notes" / "a.md", share.workspace / "absolute.md");
  fs::create_directory_symlink(share.base, share.workspace / "up");
  // Relative to "notes", the first ".." is the workspace and the second its parent, so the link
  // ends outside the root.
  fs::create_directory_symlink("../..", share.workspace / "notes" / "twice-up");
  EXPECT_EQ(Json::parse(get(share, "/api/text?path=relative.md", phone).body)["text"], "A");
  EXPECT_EQ(Json::parse(get(share, "/api/text?path=absolute.md", phone).body)["text"], "A");
  EXPECT_EQ(brief(get(share, "/api/tree?dir=up", phone)), R"(403 {"error":"路径越界"})");
  // Here the link is a folder in the middle of the path and the file behind it really exists; the
  // answer is still 403, not the file's text.
  EXPECT_EQ(brief(get(share, "/api/text?path=up/outside.md", phone)), R"(403 {"error":"路径越界"})");
  EXPECT_EQ(brief(get(share, "/api/tree?dir=notes/twice-up", phone)), R"(403 {"error":"路径越界"})");

  // Query rules of the framework: "+" is a blank, a repeated key is its plain-text rejection.
  write_file(share.workspace / "a b.md", "blank");
  // Two files whose names differ only in blank and plus, each with its own content, so the body
  // shows which name the query was decoded to.
  write_file(share.workspace / "a+b.md", "plus");
  EXPECT_EQ(get(share, "/api/blob?path=a+b.md", phone).body, "blank");
  EXPECT_EQ(get(share, "/api/blob?path=a%2Bb.md", phone).body, "plus");
  // A key the route does not know is ignored.
  EXPECT_EQ(get(share, "/api/blob?other=1&path=a%2Bb.md", phone).body, "plus");
  // Even two equal values are refused. The plain-text content type below tells this rejection
  // apart from the JSON errors above.
  const auto twice = get(share, "/api/tree?dir=notes&dir=notes", phone);
  EXPECT_EQ(twice.status, 400u);
  EXPECT_EQ(twice.header("content-type"), "text/plain; charset=utf-8");
}

TEST(ReadApi, TreeListsOneLevelFoldersFirstWithoutHiddenOrForeignEntries) {
  ShareFixture share(202);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  // A subfolder rather than the root, so that each entry's path has a prefix to check.
  const fs::path folder = share.workspace / "docs";
  // Of these, the expected names keep only "Notes" and "Zeta": dot folders, "node_modules" and
  // "__MACOSX" are left out.
  for (const char* name : {".git", "node_modules", "__MACOSX", "Notes", "Zeta"}) fs::create_directories(folder / name);
  // Mixed case and an accent test the sorting, "c.exe" and ".hidden.md" the filtering; "photo.JPG"
  // shows that the case of an extension does not matter.
  for (const char* name : {"a.md", "B.md", "c.exe", "photo.JPG", "alpha.md", ".hidden.md", "Éclair.md", "zz.txt"}) {
    write_file(folder / name, "x");
  }
  write_file(folder / "Notes" / "deep.md", "not listed: one level only");
  // Both links point to entries inside the same folder, and still neither is listed: the tree
  // leaves links out, although a request that names one is followed.
  fs::create_directory_symlink(folder / "Notes", folder / "link-to-notes");
  fs::create_symlink(folder / "a.md", folder / "link.md");
  // A FIFO is listed like a file by its name. Its content is another matter: the text and blob
  // routes refuse it.
  ASSERT_EQ(::mkfifo((folder / "pipe.md").c_str(), 0600), 0);
  write_file(folder / "sized.md", std::string(1234, 's'));
  // Done after the write, which would set the time anew. The value splits into 1,700,000,000 s and
  // 123 ms, so a listing that cut times to whole seconds would fail.
  set_mtime(folder / "sized.md", 1'700'000'000'123);
  share.start();

  const auto reply = get(share, "/api/tree?dir=docs", phone);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");
  const Json tree = Json::parse(reply.body);
  // Folders first, then files, each by lower-case name as UTF-8 bytes ("é" sorts after "z").
  EXPECT_EQ(names_of(tree), (std::vector<std::string>{"Notes", "Zeta", "a.md", "alpha.md", "B.md", "photo.JPG",
                                                      "pipe.md", "sized.md", "zz.txt", "Éclair.md"}));
  for (const auto& entry : tree["entries"]) {
    EXPECT_EQ(entry["path"], "docs/" + entry["name"].get<std::string>());
    if (entry["name"] == "sized.md") {
      // Compared as text, which also fixes the order of the keys and the plain integer form of
      // time and size.
      EXPECT_EQ(dump_json(entry),
                R"({"path":"docs/sized.md","name":"sized.md","isDir":false,"mtime":1700000000123,"size":1234})");
    }
    if (entry["name"] == "Notes") {
      // A folder's size is reported as 0, whatever the file system gives for it.
      EXPECT_EQ(entry["size"], 0);
    }
  }

  // The root lists bare names; a folder named with backslashes lists "/" paths.
  fs::create_directories(share.workspace / "docs" / "Notes" / "sub");
  const Json root = Json::parse(get(share, "/api/tree", phone).body);
  EXPECT_EQ(dump_json(root["entries"][0]["path"]), R"("docs")");
  // %5C is a backslash: the query names "docs\Notes", and the paths in the answer use "/" all the
  // same. "sub" was made after the first listing and has to show up, ahead of the file.
  const Json nested = Json::parse(get(share, "/api/tree?dir=docs%5CNotes", phone).body);
  EXPECT_EQ(nested["entries"][0]["path"], "docs/Notes/sub");
  EXPECT_EQ(nested["entries"][1]["path"], "docs/Notes/deep.md");
}

TEST(ReadApi, NamesSortByTheirUnicodeLowerCase) {
  const std::vector<std::pair<std::string, std::string>> lower = {
      {"README.md", "readme.md"},
      {"ÄRGER", "ärger"},
      {"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
      {"İ", "i̇"},        // the dotted capital I keeps its dot as a combining mark
      {"日本", "日本"},
  };
  // Lower case can change the length: "İ" is two bytes in UTF-8 and its result three, so mapping
  // byte for byte or in place would not do.
  for (const auto& [name, expected] : lower) EXPECT_EQ(unicode_lower(name), expected) << name;

  std::vector<TreeEntry> entries;
  // The fields are path, name, is_dir, mtime and size; only the name and the folder flag matter to
  // this order.
  for (const char* name : {"b", "B", "Ä", "a", "z"}) entries.push_back(TreeEntry{name, name, false, 0, 0});
  // Added last and late in the alphabet, so it can come first only because it is a folder.
  entries.push_back(TreeEntry{"Q", "Q", true, 0, 0});
  // The keys are b, b, ä, a, z. In UTF-8 "ä" starts with the byte C3, above "z" at 7A, so it goes
  // last. "b" was added before "B" and has to stay before it, which needs a stable sort.
  sort_tree_entries(entries);
  std::vector<std::string> order;
  for (const auto& entry : entries) order.push_back(entry.name);
  // Equal keys ("b", "B") keep the listing order.
  EXPECT_EQ(order, (std::vector<std::string>{"Q", "a", "b", "B", "z", "Ä"}));
}

// The tree's answer is written as text: it must be exactly what the JSON value would dump to,
// for every character a name may hold.
TEST(ReadApi, TreeAnswerTextIsTheJsonValueDumped) {
  // Quotes, backslashes, control characters, DEL and multi-byte text go through both the path and
  // the name. The size 18446744073709551615 is the largest 64-bit unsigned value and would come
  // out negative if it passed through a signed type.
  const std::vector<TreeEntry> entries = {
      {"docs", "docs", true, 1'700'000'000'123, 0},
      {"docs/\"quoted\" \\ back.md", "\"quoted\" \\ back.md", false, 0, 18'446'744'073'709'551'615u},
      {"tab\tnew\nline\rbell\x07\x1f\b\f.md", "tab\tnew\nline\rbell\x07\x1f\b\f.md", false, 1, 2},
      {"日本/\xef\xbf\xbd ü \x7f.md", "\xef\xbf\xbd ü \x7f.md", false, 3, 4},
      {"/ </script>.md", "/ </script>.md", false, 5, 6},
  };
  Json value = Json::object();
  value["entries"] = Json::array();
  for (const auto& entry : entries) {
    // Json keeps keys in the order they are added, so these five lines have to follow the order in
    // which tree_answer_text writes them.
    Json item = Json::object();
    item["path"] = entry.path;
    item["name"] = entry.name;
    item["isDir"] = entry.is_dir;
    item["mtime"] = entry.mtime;
    item["size"] = entry.size;
    value["entries"].push_back(std::move(item));
  }
  EXPECT_EQ(tree_answer_text(entries), dump_json(value));
  // An empty folder still answers with an array, not null.
  EXPECT_EQ(tree_answer_text({}), R"({"entries":[]})");
}

// A folder listed a moment ago is answered on the connection's thread: the same answer as the
// pool's, fresh (a changed file shows its new size), and never for what the pool would refuse.
TEST(ReadApi, WarmFoldersAreListedOnTheConnectionAsThePoolListsThem) {
  ShareFixture share(205);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  write_file(share.workspace / "notes" / "a.md", "a");
  write_file(share.workspace / "notes" / "B.md", "bb");
  fs::create_directories(share.workspace / "notes" / "sub");
  write_file(share.workspace / "notes" / "skip.bin", "x");
  share.start();
  // The handlers are called directly, not over HTTP, because a client could not tell which of the
  // two paths answered.
  const auto state = share.share_state();
  // 11 is Beast's number for HTTP/1.1.
  ShareRequest request{boost::beast::http::verb::get, "/api/tree", 11};
  request.set(boost::beast::http::field::cookie, "yeru_lan=" + phone.token);
  // Refers to the one request above and builds a new context per call, so a cookie changed further
  // down counts from the next call on.
  const auto context = [&](const std::string& query) {
    return RequestContext{request, "/api/tree", query, boost::asio::ip::make_address("127.0.0.1"), *state};
  };
  // Throws if the reply holds another kind of answer, which fails the test.
  const auto body_of = [](const ShareReply& reply) { return std::get<ShareResponse>(reply).body(); };

  // Never listed: the pool lists it first.
  EXPECT_FALSE(api_tree_quick(context("dir=notes")));
  // This listing is what makes the folder warm; the check above therefore has to come before it.
  const auto pooled = api_tree(context("dir=notes"));
  ASSERT_TRUE(pooled);
  std::optional<ShareReply> quick;
  // The quick path may still decline just after the pool's listing, so it is asked until it
  // answers. The answer that ends the wait stays in quick for the comparisons below.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return (quick = api_tree_quick(context("dir=notes"))).has_value(); }));
  // Compared byte for byte, so order, filtering and number format have to match too.
  EXPECT_EQ(body_of(*quick), body_of(*pooled));
  EXPECT_EQ(names_of(Json::parse(body_of(*quick))), (std::vector<std::string>{"sub", "a.md", "B.md"}));

  // Grows the file from 2 bytes to 6. The folder has to stay warm, as the quick path is asked just
  // once, but the size must come from the disk and not from the earlier answer.
  write_file(share.workspace / "notes" / "B.md", "longer");
  const auto changed = api_tree_quick(context("dir=notes"));
  ASSERT_TRUE(changed);
  // Index 2 is "B.md", after "sub" and "a.md".
  EXPECT_EQ(Json::parse(body_of(*changed))["entries"][2]["size"], 6);

  // Refusals and anything unusual are the pool's to answer.
  for (const std::string query : {"dir=notes/a.md", "dir=missing", "dir=..", "dir=notes&dir=notes", "dir=%ZZ"}) {
    // An empty result is not an error for the client: it means that the pool has to answer. "%ZZ"
    // is a broken escape, and the repeated key is one the full route rejects.
    EXPECT_FALSE(api_tree_quick(context(query))) << query;
  }
  state->host_locked = true;
  EXPECT_FALSE(api_tree_quick(context("dir=notes")));
  // Undone before the next case, so that each refusal has a single cause.
  state->host_locked = false;
  request.set(boost::beast::http::field::cookie, "yeru_lan=nobody");
  EXPECT_FALSE(api_tree_quick(context("dir=notes")));
  // With the valid cookie back, the refusal at the end can only come from the clock.
  request.set(boost::beast::http::field::cookie, "yeru_lan=" + phone.token);

  // The warmth runs out.
  share.clock->advance(RecentFolders::warm_time);
  EXPECT_FALSE(api_tree_quick(context("dir=notes")));
}

TEST(ReadApi, TextAnswerIsTheJsonValueDumped) {
  // Strings with a NUL inside carry an explicit length. The literal "\xff\xfe" is kept apart from
  // "A\0…" because A is a hex digit and would be taken into the escape before it.
  const std::vector<std::string> files = {
      "",
      "# 标题\n\n\"quoted\" \\ back\tslash\r\n\x01\x1f\x7f </script> 😀",
      "\xef\xbb\xbf# with a byte-order mark\n",
      "\xd6\xd0\xce\xc4",                             // GBK
      std::string("\xff\xfe" "A\0\x2d\x4e", 6),        // UTF-16LE
      std::string("a\0b", 3),                        // a NUL in UTF-8 text
      "\xc3\x28 not UTF-8 \xe2\x82",
  };
  // No file is involved: text_answer gets the bytes and a status made up here, so time and size
  // can be checked exactly.
  struct stat status {};
  // 456,000,000 ns are 456 ms, which gives the 1700000000456 expected below.
  status.st_mtim = timespec{1'700'000'000, 456'000'000};
  for (const auto& bytes : files) {
    status.st_size = static_cast<off_t>(bytes.size());
    // The expected text comes from the same decoder, so what this test checks is the JSON around
    // it; the decoding itself is checked over HTTP in the next test.
    const auto decoded = workspace::decode_text(bytes);
    Json value = Json::object();
    value["text"] = decoded.text;
    value["mtime"] = 1'700'000'000'456u;
    // The size counts the bytes of the file, not of the decoded text: the GBK sample has 4 bytes,
    // its text 6 in UTF-8.
    value["size"] = bytes.size();
    value["encoding"] = decoded.encoding;
    const ShareResponse answer = text_answer(bytes, status);
    EXPECT_EQ(answer.body(), dump_json(value)) << bytes;
    EXPECT_EQ(answer[boost::beast::http::field::content_type], "application/json") << bytes;
  }
}

TEST(ReadApi, TextIsDecodedWithTheTimeAndSizeTakenBeforeTheRead) {
  ShareFixture share(204);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  write_file(share.workspace / "utf8.md", "# 标题\n");
  write_file(share.workspace / "gbk.txt", "\xd6\xd0\xce\xc4");                       // 中文 in GBK
  write_file(share.workspace / "wide.md", std::string("\xff\xfe" "A\0\x2d\x4e", 6));  // BOM, "A中"
  // The mark FE FF, then 00 42, which is "B" with the high byte first. The length of 4 is needed
  // because of the NUL.
  write_file(share.workspace / "big.md", std::string("\xfe\xff\0B", 4));
  fs::create_directories(share.workspace / "folder");
  // Opening a FIFO to read normally blocks until someone writes, and nobody does here; the route
  // has to answer with an error instead of hanging.
  ASSERT_EQ(::mkfifo((share.workspace / "pipe.md").c_str(), 0600), 0);
  set_mtime(share.workspace / "utf8.md", 1'700'000'000'456);
  share.start();

  // Size 9 is two bytes for "# ", three for each of the two characters and one for the line feed.
  EXPECT_EQ(brief(get(share, "/api/text?path=utf8.md", phone)),
            R"(200 {"text":"# 标题\n","mtime":1700000000456,"size":9,"encoding":"UTF-8"})");
  const std::vector<std::pair<std::string, std::string>> decoded = {
      {"gbk.txt", "中文 GBK"},
      {"wide.md", "\xef\xbb\xbf" "A中 UTF-16LE"},  // the mark stays, as U+FEFF
      {"big.md", "\xef\xbb\xbf" "B UTF-16BE"},
  };
  for (const auto& [name, expected] : decoded) {
    const Json answer = Json::parse(get(share, "/api/text?path=" + name, phone).body);
    // Text and encoding are joined by a blank so that one table entry checks both.
    EXPECT_EQ(answer["text"].get<std::string>() + " " + answer["encoding"].get<std::string>(), expected) << name;
  }
  EXPECT_EQ(brief(get(share, "/api/text?path=folder", phone)), R"(400 {"error":"不是文件"})");
  EXPECT_EQ(brief(get(share, "/api/text?path=missing.md", phone)), R"(404 {"error":"文件不存在"})");
  EXPECT_EQ(brief(get(share, "/api/text?path=pipe.md", phone)), R"(500 {"error":"not a regular file"})");
  // Without the parameter the path counts as empty, and the empty path means the root.
  EXPECT_EQ(brief(get(share, "/api/text", phone)), R"(400 {"error":"不是文件"})");  // the root is a folder
}

TEST(ReadApi, BlobStreamsAnyRegularFileWithItsContentType) {
  ShareFixture share(203);
  const TestDevice phone = reader(1);
  testing::store_devices(share, {phone});
  // 6 MiB and 17 bytes, 6,291,473 in all: too large for one small buffer, and the odd end leaves a
  // last piece that is not full.
  std::string large(6 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes, a prime, so they do not line up with blocks of a power of
  // two: a block that was lost, doubled or swapped would change the bytes.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  write_file(share.workspace / "scan.pdf", large);
  write_file(share.workspace / "Photo.JPEG", "jpeg bytes");
  write_file(share.workspace / "notes.md", "# notes\n");
  write_file(share.workspace / "empty.png", "");
  fs::create_directories(share.workspace / "folder");
  ASSERT_EQ(::mkfifo((share.workspace / "pipe.png").c_str(), 0600), 0);
  share.start();

  const auto pdf = get(share, "/api/blob?path=scan.pdf", phone);
  ASSERT_EQ(pdf.status, 200u);
  EXPECT_EQ(pdf.header("content-type"), "application/pdf");
  EXPECT_EQ(pdf.header("cache-control"), "private, max-age=60");
  EXPECT_EQ(pdf.header("content-length"), std::to_string(large.size()));
  // Not EXPECT_EQ, which would print both 6 MB strings on a failure.
  EXPECT_TRUE(pdf.body == large);
  const auto photo = get(share, "/api/blob?path=Photo.JPEG", phone);
  EXPECT_EQ(photo.header("content-type"), "image/jpeg");
  EXPECT_EQ(photo.body, "jpeg bytes");
  const auto note = get(share, "/api/blob?path=notes.md", phone);
  // An extension without a type of its own is still served, as plain bytes; the tree's filter does
  // not apply here.
  EXPECT_EQ(note.header("content-type"), "application/octet-stream");
  EXPECT_EQ(note.body, "# notes\n");

  // A folder fails like a failed read; a FIFO is refused at once instead of blocking a worker.
  EXPECT_EQ(brief(get(share, "/api/blob?path=folder", phone)), R"x(500 {"error":"Is a directory (os error 21)"})x");
  EXPECT_EQ(brief(get(share, "/api/blob?path=pipe.png", phone)), R"(500 {"error":"not a regular file"})");

  // HEAD answers the headers and the length without the bytes.
  testing::TestConnection connection(share.address, share.port());
  ASSERT_TRUE(connection.send(make_request("HEAD", "/api/blob?path=scan.pdf", share.host(), testing::cookie_of(phone))));
  // The argument tells the parser that no body follows, although the length of the whole file is
  // announced.
  const auto head = connection.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), std::to_string(large.size()));
  EXPECT_TRUE(head->body.empty());
  // The connection goes on after HEAD and after a streamed file.
  ASSERT_TRUE(connection.send(make_request("GET", "/api/blob?path=scan.pdf", share.host(), testing::cookie_of(phone)) +
                              make_request("GET", "/api/blob?path=empty.png", share.host(), testing::cookie_of(phone)) +
                              make_request("GET", "/api/blob?path=notes.md", share.host(), testing::cookie_of(phone))));
  // The three requests went out in one write, so the answers have to be read in the order they
  // were sent.
  EXPECT_TRUE(connection.read_reply()->body == large);
  const auto empty = connection.read_reply();
  ASSERT_TRUE(empty);
  // An empty file is a normal answer, with its type and a length of 0, not an error.
  EXPECT_EQ(empty->status, 200u);
  EXPECT_EQ(empty->header("content-length"), "0");
  EXPECT_EQ(empty->header("content-type"), "image/png");
  // Parses only if the two answers before it ended exactly where their lengths said.
  EXPECT_EQ(connection.read_reply()->body, "# notes\n");
}

TEST(ReadApi, BlobContentTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "image/png"},       {"a.JPG", "image/jpeg"},     {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},       {"a.WebP", "image/webp"},    {"a.avif", "image/avif"},
      {"a.svg", "image/svg+xml"},   {"a.bmp", "image/bmp"},      {"a.ico", "image/x-icon"},
      {"a.pdf", "application/pdf"}, {"a.md", "application/octet-stream"},
      {"png", "application/octet-stream"},   // no extension
      {".png", "application/octet-stream"},  // a leading dot starts none
      {"a.tar.png", "image/png"},
  };
  // Only the name counts, so no files are needed: the case of the extension is ignored and the
  // last one decides, as "a.tar.png" shows.
  for (const auto& [name, type] : cases) EXPECT_EQ(blob_content_type(name), type) << name;
}

}  // namespace
}  // namespace yeru::lan_share
