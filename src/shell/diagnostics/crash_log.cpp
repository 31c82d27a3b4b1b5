#include "shell/diagnostics/crash_log.hpp"

#include "core/clock.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

namespace yeru::shell {

namespace {

std::atomic<bool> g_enabled{true};
// Written once before the handlers are installed, read by them.
char g_path[4096];
std::terminate_handler g_previous_terminate = nullptr;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Decimal digits of `value` into `out`; answers the length. Signal-safe.
std::size_t write_decimal(char* out, unsigned long long value) {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

void append(char* buffer, std::size_t& length, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(buffer + length, text, size);
  length += size;
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// The signal entry, written with async-signal-safe calls only (stat, unlink, open, write).
void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  if (g_enabled.load() && g_path[0] != '\0') {
    struct stat info {};
    if (::lstat(g_path, &info) == 0 && static_cast<unsigned long long>(info.st_size) > log_size_limit) ::unlink(g_path);
    const int fd = ::open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      char entry[160];
      std::size_t length = 0;
      append(entry, length, "\n[unixtime ");
      length += write_decimal(entry + length, now.tv_sec < 0 ? 0 : static_cast<unsigned long long>(now.tv_sec));
      append(entry, length, "] fatal signal ");
      length += write_decimal(entry + length, static_cast<unsigned long long>(signal_number));
      append(entry, length, " (");
      append(entry, length, signal_name(signal_number));
      append(entry, length, ")\n");
      (void)!::write(fd, entry, length);
      ::close(fd);
    }
  }
  errno = saved_errno;
  // The handler was reset to the default on entry: raising again ends the process as the
  // signal would have (core file, exit status).
  ::raise(signal_number);
}

void on_terminate() {
  if (g_enabled.load() && g_path[0] != '\0') {
    std::string message;
    bool has_message = false;
    if (const auto failure = std::current_exception()) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        message = e.what();
        has_message = true;
      } catch (...) {
      }
    }
    append_log_entry(g_path, static_cast<std::int64_t>(now_ms()), crash_entry_text(has_message ? &message : nullptr));
  }
  // Our own entry is written; the previous handler reports and ends the process. Fatal
  // signals it raises (abort) are not logged a second time.
  set_crash_log_enabled(false);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string crash_entry_text(const std::string* message) {
  std::string text = "panicked at std::terminate";
  if (message != nullptr) text += ":\n" + *message;
  return text;
}

void install_crash_log(const std::filesystem::path& crash_log) {
  static std::once_flag installed;
  std::call_once(installed, [&] {
    const std::string path = crash_log.string();
    if (path.size() >= sizeof g_path) return;
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    g_previous_terminate = std::set_terminate(&on_terminate);
    struct sigaction action {};
    action.sa_handler = &on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (const int signal_number : fatal_signals) ::sigaction(signal_number, &action, nullptr);
  });
}

void set_crash_log_enabled(bool enabled) { g_enabled.store(enabled); }

}  // namespace yeru::shell
