// Plugin requests and remote images through the real dispatcher, against a server the caller
// runs (bench/plugin_http_vs_peers.sh starts nginx): the host name bench.test is pinned to
// ADDRESS:PORT by a test network that counts ADDRESS as public.
//   plugin_http_cli requests ADDRESS PORT PATH SECONDS CONCURRENCY   -> "<requests> <seconds> <req/s>"
//   plugin_http_cli image ADDRESS PORT PATH ROUNDS
//   plugin_http_cli client ADDRESS PORT PATH SECONDS CONCURRENCY
// The client mode is the floor under the requests mode: the HTTP client alone (libcurl's multi
// interface on epoll), the same GET but for the plugin's rules, its completions run on the
// network threads, which start the next request: no dispatcher, no answer text, no runtime.
// Both modes print "<requests> <seconds> <req/s> <CPU us per request>" (user and system time
// of the whole process).
// The image mode fetches PATH through fetch_remote_image and, in turn (which goes first
// alternating), with libcurl's easy interface in this process: one handle kept from round to
// round (its connection warm, as the client's), the same receive buffer, the body collected
// in memory as the command does. It prints the medians with the 10th and 90th percentiles
// (MiB/s) and the ratio ours / libcurl.

#include "net/http_client.hpp"
#include "plugin_http_bench_app.hpp"
#include "support/parsed_url.hpp"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace yeru;
using namespace yeru::framework;
using Clock = std::chrono::steady_clock;

using BenchApp = bench::PluginHttpBenchApp;

// User and system time of the whole process so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print_rate(long answered, double elapsed, double cpu_at_start) {
  const double cpu = process_cpu_seconds() - cpu_at_start;
  std::printf("%ld %.3f %.0f %.1f\n", answered, elapsed, static_cast<double>(answered) / elapsed,
              answered > 0 ? cpu * 1e6 / static_cast<double>(answered) : 0.0);
}

// A request that `send_one` starts calls `done` with whether it succeeded, from any thread.
using SendOne = std::function<void(std::function<void(bool ok)> done)>;

// Keeps `concurrency` requests in flight for `seconds`, each answer sending the next, then
// prints the rate. Answers how many requests failed.
long run_closed_loop(double seconds, int concurrency, const SendOne& send_one) {
  std::mutex mutex;
  std::condition_variable changed;
  long answered = 0;
  long failed = 0;
  int in_flight = concurrency;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::function<void()> next = [&] {
    send_one([&](bool ok) {
      bool again = false;
      bool last = false;
      {
        std::lock_guard lock(mutex);
        ++(ok ? answered : failed);
        again = Clock::now() < until;
        if (!again) last = --in_flight == 0;
      }
      if (last) changed.notify_all();
      if (again) next();
    });
  };
  const double cpu_at_start = process_cpu_seconds();
  const auto started = Clock::now();
  for (int i = 0; i < concurrency; ++i) next();
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return in_flight == 0; });
  print_rate(answered, std::chrono::duration<double>(Clock::now() - started).count(), cpu_at_start);
  return failed;
}

int run_requests(BenchApp& bench, const std::string& path, double seconds, int concurrency) {
  bench.call("plugin_net_declare", Json{{"pluginId", "bench"}, {"patterns", {"http://bench.test/*"}}}, [](const Answer&) {});
  const Json args{{"pluginId", "bench"}, {"url", "http://bench.test" + path}, {"method", "GET"}};
  // Sent from the answer's callback, wherever it runs: the dispatcher hands the handler of an
  // asynchronous command to the runtime anyway.
  const long failed = run_closed_loop(seconds, concurrency, [&](std::function<void(bool)> done) {
    bench.call("plugin_http_request", args,
               [done = std::move(done)](const Answer& answer) { done(std::holds_alternative<JsonAnswer>(answer)); });
  });
  if (failed > 0) std::fprintf(stderr, "%ld requests failed\n", failed);
  return failed > 0 ? 1 : 0;
}

struct Rates {
  std::vector<double> mib_per_s;
  double at(double fraction) const {
    std::vector<double> sorted = mib_per_s;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
};

double mib_per_s(std::size_t bytes, Clock::time_point started) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(Clock::now() - started).count();
}

// One fetch_remote_image through the dispatcher; the size of the answer, 0 when it failed.
std::size_t fetch_image(BenchApp& bench, const std::string& path) {
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
  std::size_t size = 0;
  // Only the size is kept: a copy of the bytes is not part of what is measured.
  bench.call("fetch_remote_image", Json{{"url", "http://bench.test" + path}}, [&](const Answer& answer) {
    std::lock_guard lock(mutex);
    if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) {
      size = bytes->bytes.size();
    } else {
      std::fprintf(stderr, "the image failed: %s\n", std::get<ErrorAnswer>(answer).text.c_str());
    }
    settled = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return settled; });
  return size;
}

// libcurl's easy interface fetching the same URL into memory, on one handle for every round.
class CurlImages {
 public:
  CurlImages(const std::string& address, std::uint16_t port, const std::string& path) {
    m_resolve = curl_slist_append(nullptr, ("bench.test:" + std::to_string(port) + ":" + address).c_str());
    const std::string url = "http://bench.test:" + std::to_string(port) + path;
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, m_resolve);
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, 100L * 1024);  // as fetch_remote_image asks
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlImages::on_body);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  }
  ~CurlImages() {
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_resolve);
  }
  CurlImages(const CurlImages&) = delete;
  CurlImages& operator=(const CurlImages&) = delete;

  std::size_t fetch() {
    m_body = std::string();
    if (curl_easy_perform(m_easy) != CURLE_OK) return 0;
    return m_body.size();
  }

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& images = *static_cast<CurlImages*>(self);
    if (images.m_body.empty()) {
      // Room for the stated length at once, as the command makes it.
      curl_off_t length = -1;
      curl_easy_getinfo(images.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0) images.m_body.reserve(static_cast<std::size_t>(length));
    }
    images.m_body.append(data, size * count);
    return size * count;
  }
  CURL* m_easy = curl_easy_init();
  curl_slist* m_resolve = nullptr;
  std::string m_body;
};

int run_images(BenchApp& bench, const std::string& address, std::uint16_t port, const std::string& path, int rounds) {
  CurlImages peer(address, port, path);
  const std::size_t size = fetch_image(bench, path);  // warm-up of both sides
  if (size == 0 || peer.fetch() != size) {
    std::fprintf(stderr, "the warm-up failed\n");
    return 1;
  }
  Rates ours;
  Rates theirs;
  const auto time_ours = [&] {
    const auto started = Clock::now();
    if (fetch_image(bench, path) != size) std::exit(1);
    ours.mib_per_s.push_back(mib_per_s(size, started));
  };
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) time_ours();
    const auto started = Clock::now();
    if (peer.fetch() != size) {
      std::fprintf(stderr, "libcurl failed\n");
      return 1;
    }
    theirs.mib_per_s.push_back(mib_per_s(size, started));
    if (i % 2 == 1) time_ours();
  }
  std::printf("image of %zu bytes, %d interleaved rounds (MiB/s): fetch_remote_image p50 %.0f p10 %.0f p90 %.0f; "
              "libcurl easy p50 %.0f p10 %.0f p90 %.0f; ratio %.2f\n",
              size, rounds, ours.at(0.5), ours.at(0.1), ours.at(0.9), theirs.at(0.5), theirs.at(0.1), theirs.at(0.9),
              ours.at(0.5) / theirs.at(0.5));
  return 0;
}

}  // namespace

int run_client(const std::string& address, std::uint16_t port, const std::string& path, double seconds,
               int concurrency) {
  auto network = std::make_shared<net::TestNetwork>();
  network->hosts["bench.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(address), port};
  network->public_addresses = {boost::asio::ip::make_address(address)};
  auto client = net::HttpClient::create({.test_network = network});
  const auto url = yeru::testing::parsed_url("http://bench.test" + path);
  const long failed = run_closed_loop(seconds, concurrency, [&](std::function<void(bool)> done) {
    net::Request request{.url = url};
    request.protocols = net::Protocols::http_and_https;
    request.max_body_bytes = 10'485'760;
    client->start(std::move(request), [done = std::move(done)](net::NetResult result) { done(result.ok()); });
  });
  return failed > 0 ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fputs("usage: plugin_http_cli requests ADDRESS PORT PATH SECONDS CONCURRENCY\n"
               "       plugin_http_cli image ADDRESS PORT PATH ROUNDS\n"
               "       plugin_http_cli client ADDRESS PORT PATH SECONDS CONCURRENCY\n",
               stderr);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "client" && argc == 7) {
    return run_client(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], std::atof(argv[5]),
                      std::atoi(argv[6]));
  }
  BenchApp bench(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])));
  if (mode == "requests" && argc == 7) return run_requests(bench, argv[4], std::atof(argv[5]), std::atoi(argv[6]));
  if (mode == "image" && argc == 6) {
    return run_images(bench, argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], std::atoi(argv[5]));
  }
  return 2;
}
