// The quick-capture window's first show and later shows, against a bare WebKitGTK window
// showing the same page, and the memory the capture window adds (this process and the web
// engine's processes). One measurement per run, so that each cold start is really cold:
//   capture_bench ours    cold summon to loaded and shown, then a warm summon, then memory
//   capture_bench bare    a plain GtkWindow with a WebKitWebView loading the same page
// bench/desktop_bench.sh runs both several times under a window manager and compares them.

#include "framework/app.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/webview.hpp"
#include "shell/capture/capture_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace yeru;

constexpr const char* page =
    "<!doctype html><html><head><meta charset=utf-8><title>Quick capture</title></head>"
    "<body style='margin:0;background:#FBFAF5'><textarea style='width:100%;height:160px'></textarea></body></html>";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long rss_kib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// This process and its children (the web engine's processes).
long tree_rss_kib() {
  const long self = getpid();
  long total = rss_kib(self);
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const long pid = std::atol(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) total += rss_kib(pid);
  }
  if (proc != nullptr) closedir(proc);
  return total;
}

struct Flag {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  void raise() {
    std::lock_guard lock(mutex);
    set = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return set; });
  }
};

int run_bare() {
  gtk_init(nullptr, nullptr);
  // Made before the clock starts, as the program's backend makes its own at start-up.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const auto start = Clock::now();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 200);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk_main_quit();
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "yeru-bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  std::printf("bare cold_ms %.1f\n", ms_since(start));
  return 0;
}

int run_ours() {
  framework::DesktopOptions options;
  options.serve_page = [](std::string_view) -> std::optional<framework::PageResponse> {
    return framework::PageResponse{Bytes(page, page + std::strlen(page)), "text/html", ""};
  };
  options.exit_when_last_window_closes = false;
  auto backend = framework::DesktopBackend::create(std::move(options)).value();
  const auto app = framework::App::create(backend, {.runtime = {.worker_threads = 1, .blocking_threads = 1}});
  std::thread worker([&] {
    const long before = tree_rss_kib();
    Flag loaded;
    const auto start = Clock::now();
    shell::summon_capture_window(app);
    auto window = app.window(shell::capture_window_label);
    (void)framework::run_on_main(*backend->main_thread(), [&]() -> Status {
      window->webview()->add_page_load_handler([&](framework::Webview&, framework::PageLoadStage stage) {
        if (stage == framework::PageLoadStage::finished) loaded.raise();
      });
      return window->show();  // what the capture page does once it runs
    });
    loaded.wait();
    const double cold = ms_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the engine settle
    const long after = tree_rss_kib();

    (void)window->hide();
    const auto warm_start = Clock::now();
    shell::summon_capture_window(app);
    const double warm = ms_since(warm_start);
    std::printf("ours cold_ms %.1f warm_ms %.1f added_rss_kib %ld\n", cold, warm, after - before);
    backend->request_exit(0);
  });
  backend->run();
  worker.join();
  backend->shutdown();
  app.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bare") return run_bare();
  if (mode == "ours") return run_ours();
  std::fputs("usage: capture_bench ours|bare\n", stderr);
  return 2;
}
