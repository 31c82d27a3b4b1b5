#include "workspace/pdf/pdf_print.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "workspace/file_access.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>

namespace yeru::workspace {

namespace {

// The mode a new file gets from the process's umask, read without changing it (umask(2)
// would, for a moment, for every thread).
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644;
}

// A new, empty file beside the target for the engine to print into, made exclusively so
// that nothing planted at that name is written through.
Result<std::string> make_print_file(const std::string& target) {
  const auto slash = target.rfind('/');
  std::string path = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".print-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return path_os_error(target, errno);
  ::close(fd);
  return path;
}

// One print in flight. The print's outcome, the limit and the failure to start race; the
// first decides the answer and the others only clean up.
class PrintWait : public std::enable_shared_from_this<PrintWait> {
 public:
  PrintWait(const framework::App& app, PdfPrintJob job, std::string print_file, Resolver resolver)
      : m_app(app),
        m_job(std::move(job)),
        m_print_file(std::move(print_file)),
        m_resolver(std::move(resolver)),
        m_timer(boost::asio::make_strand(app.runtime().io_context())) {}

  const std::string& print_file() const { return m_print_file; }

  // The outcome of the print, or none when the work was dropped without reporting one.
  void on_outcome(std::optional<Status> outcome) {
    {
      std::lock_guard lock(m_mutex);
      if (m_phase == Phase::posting) {
        m_early_outcome = std::move(outcome);
        return;
      }
      if (m_phase == Phase::over) {
        // Too late: whatever the engine wrote must not pass for a finished print.
        ::unlink(m_print_file.c_str());
        return;
      }
      m_phase = Phase::over;
    }
    stop_timer();
    conclude(std::move(outcome));
  }

  // After the work was handed to the webview: arms the limit, or concludes with an outcome
  // that came while posting.
  void posted(std::chrono::milliseconds limit) {
    std::optional<std::optional<Status>> early;
    {
      std::lock_guard lock(m_mutex);
      if (m_early_outcome) {
        m_phase = Phase::over;
        early = std::move(m_early_outcome);
      } else {
        m_phase = Phase::waiting;
      }
    }
    if (early) return conclude(std::move(*early));
    // The timer is only ever touched on its strand, in the order of these posts.
    boost::asio::post(m_timer.get_executor(), [self = shared_from_this(), limit] {
      if (self->is_over()) return;
      self->m_timer.expires_after(limit);
      self->m_timer.async_wait([self](const boost::system::error_code& error) {
        if (!error) self->on_time_out();
      });
    });
  }

  // The webview refused the work: nothing was printed.
  void refused() {
    std::lock_guard lock(m_mutex);
    m_phase = Phase::over;
    ::unlink(m_print_file.c_str());
  }

 private:
  enum class Phase { posting, waiting, over };

  bool is_over() {
    std::lock_guard lock(m_mutex);
    return m_phase == Phase::over;
  }

  void on_time_out() {
    {
      std::lock_guard lock(m_mutex);
      if (m_phase != Phase::waiting) return;
      m_phase = Phase::over;
    }
    ::unlink(m_print_file.c_str());
    m_resolver.reject(std::string(print_timed_out_text));
  }

  void stop_timer() {
    boost::asio::post(m_timer.get_executor(), [self = shared_from_this()] { self->m_timer.cancel(); });
  }

  void conclude(std::optional<Status> outcome) {
    if (!outcome) {
      ::unlink(m_print_file.c_str());
      m_resolver.reject(std::string(print_timed_out_text));
      return;
    }
    if (!*outcome) {
      ::unlink(m_print_file.c_str());
      m_resolver.reject(outcome->error());
      return;
    }
    // Reading and writing the document is file work: off the main thread that reported.
    m_app.runtime().spawn_blocking([self = shared_from_this()] { self->write_outline(); });
  }

  void write_outline() {
    const Status written = write_pdf_outline_to(m_print_file, m_job.path, new_file_mode(), m_job.bookmarks, m_job.info);
    ::unlink(m_print_file.c_str());
    respond(m_resolver, written);
  }

  framework::App m_app;
  const PdfPrintJob m_job;
  const std::string m_print_file;
  const Resolver m_resolver;
  boost::asio::steady_timer m_timer;
  std::mutex m_mutex;  // guards the two members below
  Phase m_phase = Phase::posting;
  std::optional<std::optional<Status>> m_early_outcome;
};

// The webview's end of the wait. Dropped without a call, it reports that no outcome will
// come, so that the caller need not wait for the limit.
class PrintReport {
 public:
  explicit PrintReport(std::shared_ptr<PrintWait> wait) : m_wait(std::move(wait)) {}
  ~PrintReport() {
    if (m_wait) m_wait->on_outcome(std::nullopt);
  }
  PrintReport(const PrintReport&) = delete;
  PrintReport& operator=(const PrintReport&) = delete;

  void send(Status outcome) {
    if (auto wait = std::exchange(m_wait, nullptr)) wait->on_outcome(std::move(outcome));
  }

 private:
  std::shared_ptr<PrintWait> m_wait;
};

}  // namespace

Status start_pdf_print(const framework::App& app, framework::Webview& webview, PdfPrintJob job,
                       const Resolver& resolver, std::chrono::milliseconds limit) {
  if (contains_nul(job.path)) return path_error(job.path, nul_path_reason);
  if (job.path.empty() || job.path.front() != '/') return path_os_error(job.path, EINVAL);
  const std::string print_file = TRY(make_print_file(job.path));
  framework::PdfPrintRequest request{.path = print_file, .page_width = job.width, .page_height = job.height};
  auto wait = std::make_shared<PrintWait>(app, std::move(job), print_file, resolver);
  auto report = std::make_shared<PrintReport>(wait);
  const Status handed = webview.print_to_pdf(std::move(request), [report](Status outcome) {
    report->send(std::move(outcome));
  });
  if (!handed) {
    wait->refused();
    return handed;
  }
  wait->posted(limit);
  return ok_status();
}

}  // namespace yeru::workspace
