/*
 * Chooses the tool catalog a run works with: a verified cached copy if there is one, otherwise a
 * fresh download, otherwise whatever catalog is already current. ensure_catalog lets one caller
 * start load_catalog and queues the others until settle releases them. A download fetches the
 * catalog and then its signature, and finish_fetch verifies the two together before it installs
 * and caches them. The callbacks share a Fetch or Load through a shared_ptr, which keeps its data
 * alive between the steps.
 */
#include "tool_runtime/catalog_loading.hpp"

#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "net/body_text.hpp"
#include "net/request_url.hpp"
#include "net/status_text.hpp"
#include "tool_runtime/catalog_verify.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace yeru::tool_runtime {

namespace {

// Applies to each request separately. The catalog and its signature are fetched one after the
// other, so a run without a usable cache can wait about 2 + 2 = 4 seconds on them.
constexpr auto catalog_request_time = std::chrono::seconds(2);

struct CachedCatalog {
  Catalog catalog;
  std::uint64_t fetched_at = 0;
};

// Steps that fail here send the load on to the download, with nothing reported.
std::optional<CachedCatalog> read_cache(const framework::PathResolver& paths, const ToolEnvironment& environment) {
  const auto files = catalog_cache_paths(paths);
  if (!files) return std::nullopt;
  const auto catalog_bytes = read_regular_file(files->catalog, catalog_cache_limit);
  if (!catalog_bytes) return std::nullopt;
  const auto signature_text = read_regular_file(files->signature, signature_cache_limit);
  if (!signature_text || !is_valid_utf8(*signature_text)) return std::nullopt;
  const auto meta_text = read_regular_file(files->meta, meta_cache_limit);
  if (!meta_text || !is_valid_utf8(*meta_text)) return std::nullopt;
  const auto fetched_at = parse_catalog_meta(*meta_text);
  if (!fetched_at) return std::nullopt;
  // The signature is checked on each load and not just at download time, because the files may
  // have changed on disk since. It also catches a catalog and a signature left over from two
  // different downloads.
  auto catalog = verify_catalog(*catalog_bytes, *signature_text, environment.catalog_public_key);
  if (!catalog) return std::nullopt;
  return CachedCatalog{std::move(catalog).value(), *fetched_at};
}

// The three files are replaced one by one, each atomically, but not as a group. The time goes
// last: a stop before it leaves the old time beside the new files, which at worst brings the next
// refresh forward.
Status write_cache(const framework::PathResolver& paths, const ToolEnvironment& environment,
                   std::string_view catalog_bytes, std::string_view signature_text) {
  const auto files = TRY(catalog_cache_paths(paths));
  TRY(write_file_atomically(files.catalog, catalog_bytes, 0644));
  TRY(write_file_atomically(files.signature, signature_text, 0644));
  const std::string meta = format_text("{\"fetchedAt\":{}}", environment.now_unix_secs());
  TRY(write_file_atomically(files.meta, meta, 0644));
  return ok_status();
}

// A download host that makes no URL fails the request as the client fails one it cannot send.
Result<net::Request, net::NetError> catalog_request(const ToolEnvironment& environment, std::string_view path,
                                                    std::uint64_t limit) {
  net::Request request{.url = TRY(net::read_request_url(format_text("https://{}{}", environment.download_host, path)))};
  // The signature covers exact bytes, so the server is asked not to compress the body.
  request.headers = {{"accept-encoding", "identity"}};
  request.total_timeout = catalog_request_time;
  request.connect_timeout = catalog_request_time;
  request.max_body_bytes = limit;
  request.protocols = net::Protocols::https_only;
  // The download host may be a private mirror, never a metadata service.
  request.address_policy = net::AddressPolicy::not_metadata;
  return request;
}

// `done` is called exactly once by this function if no request can be built, and then before it
// returns; otherwise it is handed to the client. The client must not be null, which
// fetch_remote_catalog checks before its first request.
void start_catalog_request(const ToolEnvironment& environment, std::string_view path, std::uint64_t limit,
                           net::Completion done) {
  auto request = catalog_request(environment, path, limit);
  if (!request) return done(std::move(request).take_error());
  environment.client->start(std::move(request).value(), std::move(done));
}

// The body of a 2xx answer, or the failure's text in the catalog's wording.
Result<net::Response> successful(net::NetResult result, std::string_view what, std::string_view too_large) {
  if (!result) {
    const net::NetError& error = result.error();
    if (error.kind == net::FailureKind::body_too_large) return Error{std::string(too_large)};
    return Error{error.text};
  }
  // Anything outside 200 to 299 is a failure, so a 304 or a 404 is never taken for a catalog or a
  // signature.
  if (result->status < 200 || result->status > 299) {
    return Error{format_text("{} HTTP {}", what, net::status_text(result->status))};
  }
  return std::move(result).value();
}

// What one fetch carries from step to step. catalog_bytes is filled before the signature is
// requested and only read afterwards, so it needs no lock.
struct Fetch {
  framework::App app;
  ToolEnvironment environment;
  std::function<void(Status)> done;
  std::string catalog_bytes;
};

void finish_fetch(std::shared_ptr<Fetch> fetch, std::string signature_text) {
  // Verifying and writing the cache files may take time, so both leave the thread that delivered
  // the response.
  fetch->app.runtime().spawn_blocking([fetch, signature_text = std::move(signature_text)] {
    auto catalog = verify_catalog(fetch->catalog_bytes, signature_text, fetch->environment.catalog_public_key);
    if (!catalog) return fetch->done(Error{catalog.error()});
    install_catalog(std::move(catalog).value());
    // From here the fetched catalog is current whatever happens to the cache.
    fetch->done(write_cache(fetch->app.paths(), fetch->environment, fetch->catalog_bytes, signature_text));
  });
}

void fetch_signature(std::shared_ptr<Fetch> fetch) {
  start_catalog_request(fetch->environment, "/tools/catalog.json.sig", catalog_signature_limit,
                        [fetch](net::NetResult result) {
                          auto response = successful(std::move(result), "签名", "签名超过 64KB");
                          if (!response) return fetch->done(std::move(response).take_error());
                          // The signature is decoded as text, while the catalog's body stays as
                          // raw bytes for the check.
                          finish_fetch(fetch, net::decode_body_text(response->body, response->headers));
                        });
}

struct Load {
  framework::App app;
  std::shared_ptr<ToolRuntime> state;
  ToolEnvironment environment;
};

// Settles the run's catalog: sets the flag and releases everyone waiting for it.
void settle(const Load& load) {
  // The flags change and the list is emptied in one with_tables call: a caller arriving later sees
  // catalog_loaded and is not added to a list that has already been released. The callbacks run
  // after that call.
  auto waiters = load.state->with_tables([](ToolTables& tables) {
    tables.catalog_loaded = true;
    tables.catalog_loading = false;
    return std::exchange(tables.catalog_waiters, {});
  });
  for (auto& waiter : waiters) waiter();
}

// Nobody waits for this refresh. A failure is only logged, and a success replaces the current
// catalog for those who ask for it afterwards.
void start_background_refresh(const Load& load) {
  load.app.runtime().spawn([app = load.app, environment = load.environment] {
    fetch_remote_catalog(app, environment, [log = environment.log](Status fetched) {
      if (!fetched) log(format_text("[tools] 后台刷新目录失败：{}", fetched.error()));
    });
  });
}

void load_catalog(std::shared_ptr<Load> load) {
  if (auto cached = read_cache(load->app.paths(), load->environment)) {
    install_catalog(std::move(cached->catalog));
    const std::uint64_t now = load->environment.now_unix_secs();
    // The times are unsigned, so a clock set back would wrap: fetched at 1000 and now 900 would
    // give a huge age instead of -100. Such a cache counts as age 0, while 1000 and 1600 give 600.
    const std::uint64_t age = cached->fetched_at > now ? 0 : now - cached->fetched_at;
    // An old cache is still used at once; the refresh only starts here, and settle does not wait
    // for it.
    if (age >= catalog_refresh_age_secs) start_background_refresh(*load);
    settle(*load);
    return;
  }
  fetch_remote_catalog(load->app, load->environment, [load](Status fetched) {
    if (!fetched) load->environment.log(format_text("[tools] 远程目录不可用，使用内置快照：{}", fetched.error()));
    // Settled after a failure too, so that an unreachable host cannot hold up the waiting callers
    // for good.
    settle(*load);
  });
}

}  // namespace

Result<CatalogCachePaths> catalog_cache_paths(const framework::PathResolver& paths) {
  const auto folder = TRY(paths.app_data_dir()) / "tools";
  return CatalogCachePaths{folder / "catalog.remote.json", folder / "catalog.remote.sig",
                           folder / "catalog.remote.meta.json"};
}

void fetch_remote_catalog(const framework::App& app, const ToolEnvironment& environment,
                          std::function<void(Status)> done) {
  // The Fetch takes copies of the app and the environment, because the caller's references may be
  // gone when the responses arrive.
  auto fetch = std::make_shared<Fetch>(Fetch{app, environment, std::move(done), {}});
  if (!environment.client) return fetch->done(Error{"no HTTP client"});
  start_catalog_request(environment, "/tools/catalog.json", catalog_body_limit, [fetch](net::NetResult result) {
    auto response = successful(std::move(result), "目录", "目录超过 1MB");
    if (!response) return fetch->done(std::move(response).take_error());
    fetch->catalog_bytes = std::move(response->body);
    fetch_signature(fetch);
  });
}

void ensure_catalog(const framework::App& app, std::shared_ptr<ToolRuntime> state, std::function<void()> done) {
  enum class Next { settled, wait, load };
  // The flags are read and the caller is queued in one with_tables call, so only one caller gets
  // Next::load and no callback can slip in behind settle. `done` is moved only after the
  // catalog_loaded check, which leaves it usable for the direct call below.
  const Next next = state->with_tables([&](ToolTables& tables) {
    if (tables.catalog_loaded) return Next::settled;
    tables.catalog_waiters.push_back(std::move(done));
    if (tables.catalog_loading) return Next::wait;
    tables.catalog_loading = true;
    return Next::load;
  });
  if (next == Next::settled) return done();
  if (next == Next::wait) return;
  auto load = std::make_shared<Load>(Load{app, state, state->environment()});
  // The cache is read and verified on the blocking pool.
  app.runtime().spawn_blocking([load] { load_catalog(load); });
}

}  // namespace yeru::tool_runtime
