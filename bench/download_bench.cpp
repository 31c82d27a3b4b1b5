// An 80 MiB download over loopback HTTPS from nginx: the program's client (body streamed to a
// sink, with and without an incremental SHA-256 as artefact downloads do) against libcurl in
// this process doing the same (one easy handle kept from round to round, so its connection
// and TLS session stay warm, as the client's do; the same receive buffer, the same sink work).
// The rounds are interleaved, which side goes first turning; nginx (one worker) runs on
// SERVER_CPUS (default 4-5), this process on CLIENT_CPUS (default 0-3). Prints each side's
// median throughput with the 10th and 90th percentiles, the ratios ours / libcurl (higher is
// better, goal >= 0.95) and how much the process's peak memory grew during our downloads.
//   build/bench/download_bench [ROUNDS=15]

#include "net/http_client.hpp"
#include "support/parsed_url.hpp"
#include "support/test_ca.hpp"
#include "support/wait.hpp"

#include <curl/curl.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Fills a temporary folder with a random body, a certificate and a server configuration, spawns
// the server there, and times complete fetches of that body through two clients. Each fetch, by
// ours or by CurlPeer::fetch, feeds a fresh Sink and ends the process unless exactly body_size
// bytes arrived, so a recorded rate stands for a whole body. The rates gather in four Samples, and
// the percentiles are read from them once the rounds are over. The order in main matters: the
// server has to accept connections before the first fetch, and has to be stopped before its folder
// is removed.
extern char** environ;

namespace {

using namespace yeru;
using Clock = std::chrono::steady_clock;

constexpr std::size_t body_size = 80u * 1024 * 1024;
constexpr const char* address = "127.0.0.63";

// Linux gives ru_maxrss in KiB and as a high-water mark that does not fall, so the difference of
// two readings shows only growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Samples {
  const char* name;
  std::vector<double> mib_per_s;
  // Sorts a copy, so the samples keep their round order, and truncates to an index instead of
  // interpolating: with 15 samples 0.1 gives 1.4, index 1, 0.5 gives index 7, and 0.9 gives 12.6,
  // index 12. Needs at least one sample.
  double at(double fraction) const {
    std::vector<double> sorted = mib_per_s;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
  }
};

// Assumes the whole body arrived, which the callers check afterwards, outside the timed span. For
// example, 0.05 s gives 80 / 0.05 = 1600 MiB/s.
double rate(Clock::time_point started) {
  return static_cast<double>(body_size) / (1024.0 * 1024.0) / std::chrono::duration<double>(Clock::now() - started).count();
}

// What both sides do with each chunk: count it, and hash it when asked.
struct Sink {
  bool hash = false;
  std::uint64_t received = 0;
  crypto_hash_sha256_state state{};
  void take(const char* data, std::size_t size) {
    received += size;
    // The digest is never finalised on either side, so the timing covers the incremental updates
    // alone.
    if (hash) crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(data), size);
  }
};

double ours(net::HttpClient& client, const std::string& url, bool hash) {
  Sink sink{hash};
  crypto_hash_sha256_init(&sink.state);
  net::Request request{.url = yeru::testing::parsed_url(url)};
  request.max_body_bytes = body_size;
  request.total_timeout = std::chrono::seconds(60);
  // The callback holds sink by reference, as the completion holds done; both are locals, so this
  // function must not return before the transfer has ended.
  request.body_sink = [&](std::string_view chunk) {
    sink.take(chunk.data(), chunk.size());
    return ok_status();
  };
  yeru::testing::Mailbox<bool> done;
  const auto started = Clock::now();
  client.start(std::move(request), [&done](net::NetResult result) {
    if (!result) std::fprintf(stderr, "download failed: %s\n", result.error().text.c_str());
    done.put(result.ok());
  });
  // Waits longer than the request's own 60 s limit, so a stalled transfer can be reported by the
  // client before this wait gives up.
  const auto ok = done.wait(std::chrono::seconds(120));
  const double mib_per_s = rate(started);
  if (!ok || !*ok || sink.received != body_size) std::exit(1);
  return mib_per_s;
}

// libcurl's easy interface on one handle for every round.
class CurlPeer {
 public:
  CurlPeer(const std::string& url, const std::string& ca_pem, std::uint16_t port) : m_ca(ca_pem) {
    // Maps the test name to the loopback address without DNS, while the URL keeps the name that
    // the certificate was issued for. libcurl does not copy this list, so it has to outlive its
    // use by the handle.
    m_resolve = curl_slist_append(nullptr, ("bench.test:" + std::to_string(port) + ":" + address).c_str());
    curl_blob ca{m_ca.data(), m_ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, m_resolve);
    // An empty string turns proxies off, even when the environment names one.
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, static_cast<long>(net::default_receive_buffer_bytes));
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlPeer::on_body);
  }
  ~CurlPeer() {
    // The handle goes first because it still refers to the resolve list.
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_resolve);
  }
  CurlPeer(const CurlPeer&) = delete;
  CurlPeer& operator=(const CurlPeer&) = delete;

  double fetch(bool hash) {
    Sink sink{hash};
    crypto_hash_sha256_init(&sink.state);
    // Set again for every fetch, since the sink lives only as long as one call while the handle
    // stays.
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &sink);
    const auto started = Clock::now();
    const CURLcode code = curl_easy_perform(m_easy);
    const double mib_per_s = rate(started);
    // Without CURLOPT_FAILONERROR an HTTP error page still counts as CURLE_OK; the byte count is
    // what rejects it.
    if (code != CURLE_OK || sink.received != body_size) {
      std::fprintf(stderr, "libcurl failed: %s\n", curl_easy_strerror(code));
      std::exit(1);
    }
    return mib_per_s;
  }

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<Sink*>(sink)->take(data, size * count);
    // Any other count would make libcurl abort the transfer with a write error.
    return size * count;
  }
  std::string m_ca;
  CURL* m_easy = curl_easy_init();
  curl_slist* m_resolve = nullptr;
};

void pin_to(const char* cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // "a-b" or a single CPU.
  int first = 0;
  int last = 0;
  // "2-5" fills both numbers and sets CPUs 2, 3, 4 and 5; "3" fills only the first, so both ends
  // become 3.
  if (std::sscanf(cpus, "%d-%d", &first, &last) != 2) last = first = std::atoi(cpus);
  for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  // Pid 0 means the calling thread; threads it creates later inherit the mask, which is why main
  // pins before it creates the client.
  sched_setaffinity(0, sizeof set, &set);
}

// Port 0 lets the kernel choose. The acceptor closes on return, which releases the number for
// nginx to bind.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address(address), 0});
  return acceptor.local_endpoint().port();
}

// nginx with one worker and TLS, serving `folder`/html, in the foreground; stopped by the
// destructor.
class Nginx {
 public:
  Nginx(const std::filesystem::path& folder, std::uint16_t port, const char* cpus) {
    const auto certificate = yeru::testing::TestCa::shared().issue({"bench.test"}, {address});
    std::ofstream(folder / "server.pem") << certificate.certificate_pem;
    std::ofstream(folder / "server.key") << certificate.private_key_pem;
    const std::string f = folder.string();
    std::ofstream(folder / "nginx.conf")
        << "worker_processes 1;\nerror_log " << f << "/error.log;\npid " << f << "/nginx.pid;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  keepalive_requests 100000;\n"
        << "  client_body_temp_path " << f << "; proxy_temp_path " << f << "; fastcgi_temp_path " << f
        << "; uwsgi_temp_path " << f << "; scgi_temp_path " << f << ";\n"
        << "  server {\n    listen " << address << ":" << port << " ssl;\n    ssl_certificate " << f
        << "/server.pem;\n    ssl_certificate_key " << f << "/server.key;\n    root " << f << "/html;\n  }\n}\n";
    // taskset replaces itself with nginx, and "daemon off;" keeps the master in that same process,
    // so m_pid is the process that the destructor has to signal.
    std::vector<std::string> args{"taskset", "-c", cpus, "nginx", "-p", f, "-e", f + "/error.log",
                                  "-c", f + "/nginx.conf", "-g", "daemon off;"};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must stay unchanged until the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "taskset", nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~Nginx() {
    // Essential guard: kill with -1 would signal every process the user may signal, and with 0 the
    // whole process group.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  // Tells only that the process was spawned, not that nginx is listening; main polls accepts for
  // that.
  bool started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  // The error_code overload turns a refused connection into false instead of an exception, so this
  // can be polled.
  socket.connect({boost::asio::ip::make_address(address), port}, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const char* client_cpus = std::getenv("CLIENT_CPUS") != nullptr ? std::getenv("CLIENT_CPUS") : "0-3";
  const char* server_cpus = std::getenv("SERVER_CPUS") != nullptr ? std::getenv("SERVER_CPUS") : "4-5";
  // A writable array, because mkdtemp replaces the X's in place.
  char folder_template[] = "/tmp/yeru-download-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(folder_template);
  std::filesystem::create_directory(folder / "html");
  {
    std::string body(body_size, '\0');
    // The fixed seed gives the same bytes on every run, and body_size is a multiple of 8, so the
    // loop fills the body to its end.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(body.data() + i, &value, 8);
    }
    std::ofstream(folder / "html" / "big", std::ios::binary) << body;
  }
  const std::uint16_t port = free_port();
  int status = 0;
  {
    // The inner scope makes the destructor stop nginx and wait for it before the folder is removed
    // below.
    Nginx nginx(folder, port, server_cpus);
    if (!nginx.started() || !yeru::testing::wait_until([&] { return accepts(port); })) {
      std::fprintf(stderr, "nginx did not start\n");
      status = 1;
    } else {
      pin_to(client_cpus);
      const std::string url = "https://bench.test:" + std::to_string(port) + "/big";
      const std::string ca = yeru::testing::TestCa::shared().certificate_pem();
      auto network = std::make_shared<net::TestNetwork>();
      network->ca_pem = ca;
      network->hosts["bench.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(address), std::nullopt};
      auto client = net::HttpClient::create({.test_network = network});
      CurlPeer peer(url, ca, port);

      // Warm-up: nginx's pages, both sides' connections and TLS sessions.
      ours(*client, url, false);
      peer.fetch(false);
      const long rss_before = peak_rss_kib();
      Samples plain{"HttpClient, body to a sink", {}};
      Samples plain_peer{"libcurl easy, the same", {}};
      Samples hashed{"HttpClient, sink with SHA-256", {}};
      Samples hashed_peer{"libcurl easy, the same", {}};
      for (int i = 0; i < rounds; ++i) {
        for (const bool hash : {false, true}) {
          Samples& mine = hash ? hashed : plain;
          Samples& theirs = hash ? hashed_peer : plain_peer;
          // Round 0 runs ours, then libcurl; round 1 libcurl, then ours. Exactly one of the two
          // conditions holds, so each side gains one sample per round and mode.
          if (i % 2 == 0) mine.mib_per_s.push_back(ours(*client, url, hash));
          theirs.mib_per_s.push_back(peer.fetch(hash));
          if (i % 2 == 1) mine.mib_per_s.push_back(ours(*client, url, hash));
        }
      }
      const long rss_after = peak_rss_kib();
      // Printed as 0 when the file cannot be opened and as -1 when it cannot be parsed.
      double load = 0;
      if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
      }
      std::printf("80 MiB over loopback HTTPS from nginx, %d interleaved rounds; client CPUs %s, nginx CPUs %s, "
                  "load average %.2f\n",
                  rounds, client_cpus, server_cpus, load);
      std::printf("  %-32s %8s %8s %8s  (MiB/s)\n", "", "p50", "p10", "p90");
      for (const Samples* samples : {&plain, &plain_peer, &hashed, &hashed_peer}) {
        std::printf("  %-32s %8.0f %8.0f %8.0f\n", samples->name, samples->at(0.5), samples->at(0.1), samples->at(0.9));
      }
      // Divides one median by the other instead of pairing rounds: 1900 against 2000 MiB/s gives
      // 0.95.
      std::printf("  ratio of medians, ours / libcurl (higher is better, goal >= 0.95): %.2f plain, %.2f with SHA-256\n",
                  plain.at(0.5) / plain_peer.at(0.5), hashed.at(0.5) / hashed_peer.at(0.5));
      std::printf("  peak memory growth during the downloads: %ld KiB\n", rss_after - rss_before);
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
