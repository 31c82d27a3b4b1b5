/*
 * Brings a tool's executable onto disk and reports its path to each waiting caller.
 * acquire_artefact looks for a finished install, then queues the caller under download_key; the
 * call that opens the queue builds an Attempt and passes it to start_download. From there
 * try_next_url sends one request at a time: check_response judges the answer, url_failed moves on
 * to the next URL, and complete_install unpacks and installs. The Attempt is shared by the
 * callbacks without a lock, because its steps run one after another. Once a caller is queued, each
 * path has to end in finish, or the key would stay and later callers would wait on a download that
 * is no longer running.
 */
#include "tool_runtime/artefact_download.hpp"

#include "core/ascii.hpp"
#include "core/crypto.hpp"
#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "net/request_url.hpp"
#include "net/status_text.hpp"
#include "tool_runtime/archive_unpack.hpp"
#include "tool_runtime/detail/download_folder.hpp"
#include "tool_runtime/detail/file_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace yeru::tool_runtime {

namespace {

using detail::names_regular_file;

using ExecutableDone = std::function<void(Result<std::filesystem::path>)>;

// One download attempt: the URLs still to try, the archive file being written and its hash.
struct Attempt {
  framework::App app;
  std::shared_ptr<ToolRuntime> state;
  ToolEnvironment environment;
  ToolEntry tool;
  PlatformEntry platform;
  ArtefactPaths paths;
  detail::DownloadFolder folder = {};
  std::vector<std::string> urls = {};
  // Index of the URL to try next; setting it to urls.size() makes try_next_url give up.
  std::size_t next_url = 0;
  FileDescriptor archive = {};
  Sha256Hasher hasher = {};
  std::uint64_t received = 0;
  // The error number of a failed write to the archive file, kept so that check_response can report
  // the disk's error in place of the client's.
  int write_error = 0;
  // Only the last failure reaches the waiters; those of earlier URLs are just logged.
  std::string last_error = {};
};

// Downloads are shared by calls for the same artefact: the same tool version with the same
// platform entry (a newer catalog may publish another archive under the same version).
std::string download_key(const ToolEntry& tool, const PlatformEntry& platform) {
  // The line breaks keep neighbouring fields apart: without them id "a" with version "bc" and id
  // "ab" with version "c" would both give "abc". finish builds this key again from the Attempt, so
  // the tool and platform stored there must not change while the download runs.
  std::string key = format_text("{}\n{}\n{}\n{}\n{}\n{}", tool.id, tool.version, platform.sha256, platform.archive,
                                platform.entry, platform.url);
  for (const auto& url : platform.fallback_urls) key += "\n" + url;
  return key;
}

// A digest the build or the catalog cannot have taken from a real archive: no download could
// ever match it, so none is started.
std::optional<std::string> unusable_digest(const PlatformEntry& platform) {
  const std::string_view digest = platform.sha256;
  if (digest.size() == 64 && digest.find_first_not_of('0') == std::string_view::npos) {
    return format_text("tool_download_failed: 此构建没有这个归档的 SHA-256 摘要（{}）", platform.url);
  }
  // 64 hex digits spell the 32 bytes of a SHA-256. Capitals are accepted here because
  // check_response lowers the catalog's digest before comparing.
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return format_text("tool_download_failed: sha256 校验失败（{}）", platform.url);
  }
  return std::nullopt;
}

// Releases every call waiting for this artefact's download with its outcome.
void finish(const std::shared_ptr<Attempt>& attempt, Status outcome) {
  const std::string key = download_key(attempt->tool, attempt->platform);
  // The list is taken and its key erased in one with_tables call, so a caller arriving later opens
  // a new queue instead of joining one already released. The callbacks run after that call has
  // returned, and a key that is not found releases nobody.
  auto waiters = attempt->state->with_tables([&](ToolTables& tables) {
    auto found = tables.downloads.find(key);
    if (found == tables.downloads.end()) return std::vector<std::function<void(Status)>>{};
    auto list = std::move(found->second);
    tables.downloads.erase(found);
    return list;
  });
  for (auto& waiter : waiters) waiter(outcome);
}

// Steps after a verified download, on the blocking pool.
Status install_downloaded(Attempt& attempt) {
  // Closed before unpacking, so that an error the system reports only on close stops the install,
  // and the archive is then read by its path.
  if (int error = attempt.archive.close()) return Error{os_error_text(error)};
  const auto unpacked = attempt.folder.unpacked();
  TRY(unpack_tool_archive(attempt.folder.archive(), attempt.platform.archive, unpacked));
  // Checked while the files are still in the temporary folder: an archive without the executable
  // fails before an existing install is touched.
  if (!names_regular_file(unpacked / attempt.platform.entry)) {
    return Error{"tool_download_failed: 归档里找不到可执行文件"};
  }
  TRY(make_entry_executable(unpacked, attempt.platform.entry));
  std::error_code ignored;
  // Clears what an earlier install left, such as a folder with another digest, since a rename
  // cannot replace a folder that has files in it. The error can be ignored here because a folder
  // that is still in the way makes the rename below fail.
  std::filesystem::remove_all(attempt.paths.install_folder, ignored);
  std::error_code error;
  std::filesystem::create_directories(attempt.paths.install_folder.parent_path(), error);
  if (error) return Error{os_error_text(error)};
  std::filesystem::rename(unpacked, attempt.paths.install_folder, error);
  if (error && !names_regular_file(attempt.paths.executable)) return Error{os_error_text(error)};
  // The old marker went with the old folder, so a stop anywhere before this write leaves
  // install_present false and the next call downloads again.
  TRY(write_file_atomically(attempt.paths.marker, attempt.platform.sha256, 0644));
  return ok_status();
}

// Declared early because url_failed and try_next_url call each other.
void try_next_url(std::shared_ptr<Attempt> attempt);

// Unpacking and renaming block, so they leave the thread that delivered the response. The
// temporary folder is removed before finish, so the waiters hear the outcome only after the
// cleanup was attempted.
void complete_install(const std::shared_ptr<Attempt>& attempt) {
  attempt->app.runtime().spawn_blocking([attempt] {
    Status installed = install_downloaded(*attempt);
    attempt->folder.remove();
    finish(attempt, std::move(installed));
  });
}

// The failure of one URL: logged, kept as the last error, and the next URL tried.
void url_failed(const std::shared_ptr<Attempt>& attempt, const std::string& url, std::string text) {
  attempt->environment.log(format_text("[tools] {} 下载源失败（{}）：{}", attempt->tool.id, url, text));
  attempt->last_error = std::move(text);
  try_next_url(attempt);
}

// Returns the failure's text, or nullopt when the archive is complete and its digest matches. The
// order matters: a refused write also ends the request as a failure, so write_error is looked at
// before the client's general text is used.
std::optional<std::string> check_response(Attempt& attempt, const std::string& url, net::NetResult& result) {
  if (!result) {
    if (result.error().kind == net::FailureKind::body_too_large) return "tool_download_failed: 超过下载上限";
    if (attempt.write_error != 0) return os_error_text(attempt.write_error);
    return format_text("tool_download_failed: {}（{}）", result.error().text, url);
  }
  if (result->status < 200 || result->status > 299) {
    return format_text("tool_download_failed: HTTP {}（{}）", net::status_text(result->status), url);
  }
  const std::string digest = attempt.hasher.finish_hex();
  // Only the catalog's digest is lowered, which relies on finish_hex giving lower-case digits:
  // "AB…" in the catalog matches a computed "ab…".
  if (attempt.platform.sha256.size() != digest.size() || ascii_lowercase(attempt.platform.sha256) != digest) {
    return format_text("tool_download_failed: sha256 校验失败（{}）", url);
  }
  return std::nullopt;
}

// The body goes straight to the archive file; the hash is computed on the way. A catalog URL
// that does not parse fails as a request the client could not send.
Result<net::Request, net::NetError> download_request(const std::shared_ptr<Attempt>& attempt, const std::string& url) {
  net::Request request{.url = TRY(net::read_request_url(url))};
  // Asks for the body without content compression, because the digest is taken over the bytes
  // exactly as they arrive.
  request.headers = {{"accept-encoding", "identity"}};
  request.total_timeout = attempt->environment.download_timeout;
  // Connecting gets at most 30 seconds and never more than the whole download: a limit of 10
  // seconds gives 10, one of 10 minutes gives 30 seconds.
  request.connect_timeout = std::min(attempt->environment.download_timeout, std::chrono::milliseconds(30'000));
  request.max_body_bytes = attempt->environment.download_limit_bytes;
  request.protocols = net::Protocols::https_only;
  // A mirror may live on a private network, never at a metadata service.
  request.address_policy = net::AddressPolicy::not_metadata;
  request.max_redirects = 5;
  // The sink holds the Attempt, which keeps the file and the hasher alive during the request. A
  // chunk is hashed and counted only once it has been written, so the digest describes what is in
  // the file.
  request.body_sink = [attempt](std::string_view chunk) -> Status {
    if (int error = write_all(attempt->archive.get(), chunk)) {
      attempt->write_error = error;
      return Error{os_error_text(error)};
    }
    attempt->hasher.update(chunk);
    attempt->received += chunk.size();
    return ok_status();
  };
  return request;
}

void try_next_url(std::shared_ptr<Attempt> attempt) {
  // No URL is left: the folder is removed on the blocking pool and the waiters get the last error.
  if (attempt->next_url >= attempt->urls.size()) {
    attempt->app.runtime().spawn_blocking([attempt] {
      attempt->folder.remove();
      finish(attempt, Error{attempt->last_error});
    });
    return;
  }
  const std::string url = attempt->urls[attempt->next_url++];
  // Each URL starts the archive over.
  if (::ftruncate(attempt->archive.get(), 0) != 0 || ::lseek(attempt->archive.get(), 0, SEEK_SET) != 0) {
    attempt->last_error = last_os_error_text();
    // A file that cannot be reset would fail for another URL as well, so the remaining ones are
    // skipped.
    attempt->next_url = attempt->urls.size();
    return try_next_url(attempt);
  }
  // The old hasher has already taken in bytes of the previous body, so a new one is needed for the
  // digest to cover this body alone.
  attempt->hasher = Sha256Hasher();
  attempt->received = 0;
  attempt->write_error = 0;
  auto finished = [attempt, url](net::NetResult result) {
    if (auto failure = check_response(*attempt, url, result)) return url_failed(attempt, url, std::move(*failure));
    // A size that differs from the catalog is only logged, since the digest has already matched by
    // this point.
    if (attempt->received != attempt->platform.size) {
      attempt->environment.log(
          format_text("[tools] 大小与目录不一致：目录 {}，实际 {}（{}）", attempt->platform.size, attempt->received, url));
    }
    complete_install(attempt);
  };
  auto request = download_request(attempt, url);
  // A URL that makes no request goes through the same handler as a failed answer, so the next URL
  // still gets its turn.
  if (!request) return finished(std::move(request).take_error());
  attempt->environment.client->start(std::move(request).value(), std::move(finished));
}

// Prepares the temporary folder and its archive file, on the blocking pool.
Status prepare(Attempt& attempt) {
  std::error_code error;
  std::filesystem::create_directories(attempt.paths.tool_folder, error);
  if (error) return Error{os_error_text(error)};
  detail::remove_stale_download_folders(attempt.paths.tool_folder, attempt.tool.id);
  attempt.folder = TRY(detail::DownloadFolder::create(attempt.paths.tool_folder, attempt.tool.id));
  // O_NOFOLLOW refuses a symbolic link in the archive's place, and O_CLOEXEC keeps the descriptor
  // from programs executed while the download runs.
  const int fd = ::open(attempt.folder.archive().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{last_os_error_text()};
  attempt.archive = FileDescriptor(fd);
  return ok_status();
}

void start_download(std::shared_ptr<Attempt> attempt) {
  attempt->app.runtime().spawn_blocking([attempt] {
    if (auto prepared = prepare(*attempt); !prepared) {
      attempt->folder.remove();
      return finish(attempt, std::move(prepared));
    }
    if (!attempt->environment.client) return finish(attempt, Error{"tool_download_failed: no HTTP client"});
    try_next_url(attempt);
  });
}

}  // namespace

Result<ArtefactPaths> artefact_paths(const framework::PathResolver& paths, const ToolEntry& tool,
                                     const PlatformEntry& platform) {
  // The entry has to be a relative path: joining an absolute one with "/" would drop the install
  // folder in front of it.
  const auto install_folder = TRY(paths.app_data_dir()) / "tools" / tool.id / tool.version;
  return ArtefactPaths{install_folder.parent_path(), install_folder, install_folder / platform.entry,
                       install_folder / ".installed"};
}

bool install_present(const ArtefactPaths& paths, std::string_view sha256) {
  if (!names_regular_file(paths.executable)) return false;
  // The marker holds a digest; anything much larger is not one of ours.
  constexpr std::size_t marker_limit = 4096;
  const auto marker = read_regular_file(paths.marker, marker_limit);
  if (!marker || !is_valid_utf8(*marker)) return false;
  // A digest followed by a line break is 65 characters long and still matches once trimmed to 64.
  const std::string_view text = trim_whitespace(*marker);
  return text.size() == sha256.size() && ascii_lowercase(text) == ascii_lowercase(sha256);
}

void acquire_artefact(const framework::App& app, std::shared_ptr<ToolRuntime> state, ToolEntry tool,
                      PlatformEntry platform, std::function<void(Result<std::filesystem::path>)> done) {
  auto paths = artefact_paths(app.paths(), tool, platform);
  if (!paths) return done(Error{paths.error()});
  if (auto refusal = unusable_digest(platform)) return done(Error{std::move(*refusal)});
  app.runtime().spawn_blocking([app, state, tool = std::move(tool), platform = std::move(platform),
                                paths = std::move(paths).value(), done = std::move(done)]() mutable {
    if (install_present(paths, platform.sha256)) return done(paths.executable);
    const std::string key = download_key(tool, platform);
    // Joining the queue and learning whether it was empty happen in one with_tables call, so of
    // two simultaneous callers one sees a size of 1 and starts the download, while the other sees
    // 2 and only waits.
    const bool first = state->with_tables([&](ToolTables& tables) {
      auto& waiters = tables.downloads[key];
      // The waiter keeps its own copy of the executable's path, because paths is moved into the
      // Attempt below.
      waiters.push_back([done, executable = paths.executable](Status outcome) {
        if (!outcome) return done(Error{outcome.error()});
        done(executable);
      });
      return waiters.size() == 1;
    });
    if (!first) return;
    auto attempt = std::make_shared<Attempt>(Attempt{.app = app, .state = state, .environment = state->environment(),
                                                     .tool = std::move(tool), .platform = std::move(platform),
                                                     .paths = std::move(paths)});
    // The main URL is tried first, then the fallbacks in catalog order.
    attempt->urls.push_back(attempt->platform.url);
    for (const auto& url : attempt->platform.fallback_urls) attempt->urls.push_back(url);
    start_download(attempt);
  });
}

}  // namespace yeru::tool_runtime
