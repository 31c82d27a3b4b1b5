#include "tool_runtime/tool_process.hpp"

#include "core/json_text.hpp"
#include "core/public_base64.hpp"
#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/detail/process_tree.hpp"
#include "tool_runtime/detail/supervised_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace yeru::tool_runtime {

namespace {

// The page gets the output in chunks of at most this many bytes, one message each.
constexpr std::size_t message_chunk = 8192;
// One read takes up to this much, so a fast tool costs one read and one hop to the page's
// thread per several chunks; the chunks are those that reads of message_chunk would give. The
// pipe is widened to match (where the user's pipe allowance permits), so a tool writing fast
// waits for the reader less often.
constexpr std::size_t read_size = 32 * message_chunk;

// The data message as the page reads it, in this field order, written directly: encoding
// every chunk into a Json value and serialising it again cost more than the reading.
std::string data_message(std::uint64_t handle, std::string_view stream, std::string_view bytes, std::uint64_t sequence) {
  std::string text;
  text.reserve(base64_length(bytes.size()) + 96);
  text += R"({"kind":"data","handleId":)";
  append_json_number(text, handle);
  text += R"(,"stream":")";
  text += stream;
  text += R"(","data":")";
  append_public_base64(text, bytes);
  text += R"(","sequence":)";
  append_json_number(text, sequence);
  text += '}';
  return text;
}

void wake_waiter(RunningProcess& process) {
  const std::uint64_t one = 1;
  (void)!::write(process.wake.get(), &one, sizeof one);
}

// Waits until the pipe may be read; false when waiting failed. Once the tree has ended the
// reads no longer wait, so the reader stops when the pipe is empty: a process outside the tree
// that was handed the pipe may hold it open for ever.
bool wait_for_bytes(int pipe, int streams_end, bool& draining) {
  if (draining) return true;
  pollfd entries[2] = {{pipe, POLLIN, 0}, {streams_end, POLLIN, 0}};
  while (::poll(entries, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  if (entries[1].revents != 0) {
    // Everything the tree wrote is in the pipe now: read until it is empty, never waiting.
    draining = true;
    (void)::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// Sends every chunk of one stream in order; a page that is gone does not stop the reading.
// A page that falls behind slows the reading (and so the tool) down: the channel's backlog is
// bounded.
void read_stream(FileDescriptor pipe, std::string_view stream, std::uint64_t handle, framework::Channel channel,
                 std::shared_ptr<RunningProcess> process) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(read_size);
  (void)::fcntl(pipe.get(), F_SETPIPE_SZ, static_cast<int>(read_size));
  std::uint64_t sequence = 0;
  bool draining = false;
  while (wait_for_bytes(pipe.get(), process->streams_end.get(), draining)) {
    const ssize_t got = ::read(pipe.get(), buffer.get(), read_size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::string_view bytes(buffer.get(), static_cast<std::size_t>(got));
    std::vector<std::string> messages;
    messages.reserve((bytes.size() + message_chunk - 1) / message_chunk);
    for (std::size_t at = 0; at < bytes.size(); at += message_chunk) {
      messages.push_back(data_message(handle, stream, bytes.substr(at, message_chunk), sequence++));
    }
    (void)channel.send_paced_texts(std::move(messages));
  }
  pipe.reset();
  process->open_streams.fetch_sub(1);
  wake_waiter(*process);
}

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

ExitStatus exit_status(std::optional<int> wait_status) {
  if (!wait_status) return {};
  if (WIFEXITED(*wait_status)) return {WEXITSTATUS(*wait_status), std::nullopt};
  if (WIFSIGNALED(*wait_status)) return {std::nullopt, WTERMSIG(*wait_status)};
  return {};
}

std::string exit_reason(RunningProcess& process) {
  if (!process.killed.load()) return "exit";
  std::lock_guard lock(process.reason_mutex);
  return process.kill_reason.value_or("killed");
}

Json exit_message(std::uint64_t handle, const ExitStatus& status, const std::string& reason) {
  return Json{{"kind", "exit"},
              {"handleId", handle},
              {"code", status.code ? Json(*status.code) : Json(nullptr)},
              {"signal", status.signal ? Json(*status.signal) : Json(nullptr)},
              {"reason", reason}};
}

// No more input: what waits is dropped, and the pipe closes once the writer is idle.
void stop_writer(RunningProcess& process) {
  std::lock_guard lock(process.input.mutex);
  process.input.process_gone = true;
  process.input.chunks.clear();
  if (!process.input.writer_started) process.input.pipe.reset();
  process.input.changed.notify_all();
}

std::string pid_list(const std::vector<pid_t>& pids) {
  std::string text;
  for (const pid_t pid : pids) text += (text.empty() ? "" : ", ") + std::to_string(pid);
  return text;
}

// The exit waiter: watches the supervisor through its socket and its pidfd. The exit message
// goes once the tool's own process has ended and both streams are closed (a descendant that
// keeps them open delays it, and a kill still reaches it), or once the tree has ended; the
// record leaves the table once the supervisor has ended, which it does when nothing of the
// tree is left. A namespace's init ends the tree with it. A supervisor without one may be
// killed or stopped by the tool: when it dies, or a kill gets no end from it in time, the
// program ends what it can find of the tree itself.
class ExitWaiter {
 public:
  using Clock = std::chrono::steady_clock;

  ExitWaiter(std::shared_ptr<ToolRuntime> state, std::uint64_t handle, std::shared_ptr<RunningProcess> process,
             framework::Channel channel, std::thread out_reader, std::thread err_reader)
      : m_state(std::move(state)),
        m_handle(handle),
        m_process(std::move(process)),
        m_channel(std::move(channel)),
        m_out_reader(std::move(out_reader)),
        m_err_reader(std::move(err_reader)) {}

  void run() {
    watch_supervisor();
    const auto supervisor_status = supervisor_end();
    if (m_process->contained) {
      // When init dies the kernel kills every process left in its namespace with SIGKILL: the
      // tool, unless init saw it end first.
      if (!m_tool_ended) m_tool_status = SIGKILL;
    } else if (!m_taken_over && !(supervisor_status && WIFEXITED(*supervisor_status))) {
      end_what_is_left();
    }
    m_tool_ended = true;
    stop_writer(*m_process);
    // The tree is gone: tool_kill may answer, though the output may still be on its way to a
    // page that is slow to take it (or busy waiting for that answer).
    {
      std::lock_guard lock(m_process->end_mutex);
      m_process->ended = true;
      if (!m_left.empty()) m_process->left = pid_list(m_left);
    }
    m_process->end_changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(m_process->streams_end.get(), &one, sizeof one);
    m_out_reader.join();
    m_err_reader.join();
    send_exit();
    m_state->with_tables([&](ToolTables& tables) { tables.processes.erase(m_handle); });
  }

 private:
  // Until the supervisor has ended.
  void watch_supervisor() {
    for (;;) {
      if (m_process->killed.load() && !m_kill_asked) m_kill_asked = Clock::now();
      int timeout = refresh_ms;
      if (m_kill_asked && !m_taken_over) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_kill_asked + supervisor_answer_time -
                                                                                Clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, refresh_ms));
      }
      pollfd entries[3] = {{m_news.open ? m_process->control.get() : -1, POLLIN, 0},
                           {m_process->supervisor_pidfd.get(), POLLIN, 0},
                           {m_process->wake.get(), POLLIN, 0}};
      if (::poll(entries, 3, timeout) < 0 && errno != EINTR) return;
      if (entries[2].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(m_process->wake.get(), &count, sizeof count);
      }
      take_news();
      if (entries[1].revents != 0) return;
      if (m_process->contained) {
        // The kernel holds the tree; the kill went to init directly.
      } else if (m_kill_asked && !m_taken_over && Clock::now() >= *m_kill_asked + supervisor_answer_time) {
        take_over();
      } else {
        note_adopted();
      }
      send_exit_when_ready();
    }
  }

  void take_news() {
    detail::read_supervisor_news(m_process->control.get(), m_news);
    if (m_news.tool_status && !m_tool_ended) {
      m_tool_ended = true;
      m_tool_status = m_news.tool_status;
      stop_writer(*m_process);
    }
  }

  void send_exit_when_ready() {
    if (m_tool_ended && m_process->open_streams.load() == 0) send_exit();
  }

  void send_exit() {
    if (m_process->exit_sent.load()) return;
    stop_writer(*m_process);
    (void)m_channel.send(exit_message(m_handle, exit_status(m_tool_status), exit_reason(*m_process)));
    m_process->exit_sent = true;
  }

  // The supervisor's children other than the tool: the processes whose parents ended. Were
  // the supervisor to die, they would go to the system with nothing to tell where they came
  // from; known here by pidfds, they can be ended with the rest.
  void note_adopted() {
    for (auto it = m_adopted.begin(); it != m_adopted.end();) {
      it = detail::has_ended(it->second.get()) ? m_adopted.erase(it) : std::next(it);
    }
    for (const pid_t child : detail::children_of(m_process->supervisor)) {
      if (child == m_process->tool || m_adopted.count(child) != 0) continue;
      auto known = detail::open_child(child, m_process->supervisor);
      if (known) m_adopted.emplace(child, std::move(known->pidfd));
    }
  }

  // The supervisor does not end its tree: stopped, or too slow. It is stopped (its tree too),
  // and everything below it is ended from here.
  void take_over() {
    m_taken_over = true;
    std::vector<detail::KnownProcess> roots;
    roots.push_back(detail::KnownProcess{m_process->supervisor, duplicate(m_process->supervisor_pidfd.get())});
    take_result(detail::end_process_trees(std::move(roots), -1, tree_end_time));
  }

  // The supervisor died: what it left is ended from what is known of it.
  void end_what_is_left() {
    std::vector<detail::KnownProcess> roots;
    for (auto& [pid, pidfd] : m_adopted) roots.push_back(detail::KnownProcess{pid, std::move(pidfd)});
    m_adopted.clear();
    pid_t group = -1;
    if (!m_tool_ended && m_process->tool_pidfd) {
      // While the tool is not reaped its group is its own.
      if (detail::is_unreaped_child(m_process->tool_pidfd.get())) group = m_process->tool;
      roots.push_back(detail::KnownProcess{m_process->tool, duplicate(m_process->tool_pidfd.get())});
    }
    take_result(detail::end_process_trees(std::move(roots), group, tree_end_time));
  }

  void take_result(const detail::TreeEnd& end) {
    m_left.insert(m_left.end(), end.left.begin(), end.left.end());
    if (const auto supervisor = end.statuses.find(m_process->supervisor); supervisor != end.statuses.end()) {
      m_supervisor_status = supervisor->second;
    }
    if (const auto tool = end.statuses.find(m_process->tool); tool != end.statuses.end() && !m_tool_ended) {
      m_tool_ended = true;
      m_tool_status = tool->second;
    }
  }

  // Reaps the supervisor (unless the program's own ending did); its wait status.
  std::optional<int> supervisor_end() {
    take_news();
    while (m_news.open) {
      // What the supervisor said before it ended is all in the socket by now.
      pollfd entry{m_process->control.get(), POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) break;
      take_news();
    }
    if (m_supervisor_status) return m_supervisor_status;
    int status = 0;
    for (;;) {
      const pid_t got = ::waitpid(m_process->supervisor, &status, 0);
      if (got == m_process->supervisor) return status;
      if (got < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
  }

  static FileDescriptor duplicate(int fd) { return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

  static constexpr int refresh_ms = 200;

  std::shared_ptr<ToolRuntime> m_state;
  std::uint64_t m_handle;
  std::shared_ptr<RunningProcess> m_process;
  framework::Channel m_channel;
  std::thread m_out_reader;
  std::thread m_err_reader;
  detail::SupervisorNews m_news;
  bool m_tool_ended = false;
  std::optional<int> m_tool_status;
  std::optional<Clock::time_point> m_kill_asked;
  bool m_taken_over = false;
  std::optional<int> m_supervisor_status;
  std::map<pid_t, FileDescriptor> m_adopted;
  std::vector<pid_t> m_left;
};

// Writes queued input in order; a failed write ends the writer and is kept for the next
// tool_write to report.
void write_input(std::shared_ptr<RunningProcess> process) {
  StdinQueue& input = process->input;
  std::unique_lock lock(input.mutex);
  for (;;) {
    input.changed.wait(lock, [&] { return !input.chunks.empty() || input.ended || input.process_gone; });
    if (input.chunks.empty()) break;
    std::string chunk = std::move(input.chunks.front());
    input.chunks.pop_front();
    const int fd = input.pipe.get();
    lock.unlock();
    const int error = write_all(fd, chunk);
    lock.lock();
    input.waiting_bytes = input.chunks.empty() ? 0 : input.waiting_bytes - chunk.size();
    if (error != 0) {
      input.failure = format_text("tool_spawn_failed: 写入失败：{}", os_error_text(error));
      input.chunks.clear();
      input.waiting_bytes = 0;
      break;
    }
  }
  input.pipe.reset();
}

constexpr const char* ended_text = "invalid_request: 进程已结束";

}  // namespace

Result<std::uint64_t> start_tool_process(const std::shared_ptr<ToolRuntime>& state, SpawnedTool tool) {
  // The program ignores SIGPIPE from its start (main.cpp); hosts that embed this library (tests,
  // the command driver) must too, or a write to a tool that has gone would end them.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  FileDescriptor streams_end(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake || !streams_end) return Error{format_text("tool_spawn_failed: {}", last_os_error_text())};
  // The tree is started by the thread that then waits for its end: a namespace's init has its
  // parent-death signal when the thread that started it ends, so that thread lasts as long as
  // the tree.
  auto spawn_result = std::make_shared<std::promise<Result<detail::SupervisedProcess>>>();
  auto waiter = std::make_shared<std::promise<std::optional<ExitWaiter>>>();
  auto spawned_future = spawn_result->get_future();
  std::thread([spawn_result, waiting = waiter->get_future(), request = std::move(tool.request)]() mutable {
    auto result = detail::spawn_supervised(request);
    const bool started = result.ok();
    spawn_result->set_value(std::move(result));
    if (!started) return;
    if (auto exit_waiter = waiting.get()) exit_waiter->run();
  }).detach();
  auto spawned = spawned_future.get();
  if (!spawned) return Error{format_text("tool_spawn_failed: {}", spawned.error())};
  auto process = std::make_shared<RunningProcess>();
  process->contained = spawned->contained;
  process->supervisor = spawned->supervisor;
  process->tool = spawned->tool;
  process->supervisor_pidfd = std::move(spawned->supervisor_pidfd);
  process->tool_pidfd = std::move(spawned->tool_pidfd);
  process->control = std::move(spawned->control);
  process->wake = std::move(wake);
  process->streams_end = std::move(streams_end);
  process->input.pipe = std::move(spawned->standard_input);
  auto record = std::make_shared<ToolProcess>();
  record->plugin_id = tool.plugin_id;
  record->running = process;
  record->terminate = [weak = std::weak_ptr<RunningProcess>(process)](std::string_view reason) {
    if (auto running = weak.lock()) terminate_process_tree(*running, reason);
  };
  const std::uint64_t handle = state->with_tables([&](ToolTables& tables) {
    const std::uint64_t id = ++tables.next_handle;
    tables.processes.emplace(id, record);
    return id;
  });
  std::thread out_reader(read_stream, std::move(spawned->standard_output), "stdout", handle, tool.channel, process);
  std::thread err_reader(read_stream, std::move(spawned->standard_error), "stderr", handle, tool.channel, process);
  waiter->set_value(ExitWaiter(state, handle, process, tool.channel, std::move(out_reader), std::move(err_reader)));
  return handle;
}

void terminate_process_tree(RunningProcess& process, std::string_view reason) {
  {
    std::lock_guard lock(process.reason_mutex);
    if (!process.kill_reason) process.kill_reason = std::string(reason);
  }
  if (process.killed.exchange(true)) return;
  stop_writer(process);
  detail::end_tree(process.contained, process.supervisor_pidfd.get(), process.control.get());
  wake_waiter(process);
}

Status wait_for_tree_end(RunningProcess& process, std::chrono::milliseconds deadline) {
  std::unique_lock lock(process.end_mutex);
  if (!process.end_changed.wait_for(lock, deadline, [&] { return process.ended; })) {
    return Error{format_text("tool_spawn_failed: 工具的进程在 {} 毫秒内没有全部结束", deadline.count())};
  }
  if (process.left) return Error{format_text("tool_spawn_failed: 无法结束工具的进程 {}", *process.left)};
  return ok_status();
}

Status queue_tool_input(const std::shared_ptr<RunningProcess>& process, std::string bytes) {
  StdinQueue& input = process->input;
  std::lock_guard lock(input.mutex);
  if (input.ended) return Error{"invalid_request: stdin 已关闭"};
  if (input.failure) return Error{*input.failure};
  if (input.process_gone) return Error{ended_text};
  if (bytes.empty()) return ok_status();
  if (input.waiting_bytes > 0 && input.waiting_bytes + bytes.size() > stdin_backlog_limit) {
    return Error{format_text("tool_spawn_failed: 写入失败：工具还有 {} 字节输入没有读取，已超过 {} MiB 的上限",
                             input.waiting_bytes, stdin_backlog_limit >> 20)};
  }
  input.waiting_bytes += bytes.size();
  input.chunks.push_back(std::move(bytes));
  if (!input.writer_started) {
    input.writer_started = true;
    std::thread(write_input, process).detach();
  }
  input.changed.notify_all();
  return ok_status();
}

Status end_tool_input(RunningProcess& process) {
  StdinQueue& input = process.input;
  std::lock_guard lock(input.mutex);
  if (input.ended) return ok_status();
  if (input.process_gone) return Error{ended_text};
  input.ended = true;
  // Without a writer nobody else holds the pipe; with one, it closes the pipe when the queue is done.
  if (!input.writer_started) input.pipe.reset();
  input.changed.notify_all();
  return ok_status();
}

void end_all_tool_processes(ToolRuntime& state) {
  const auto processes = state.with_tables([](ToolTables& tables) {
    std::vector<std::shared_ptr<ToolProcess>> all;
    for (const auto& [handle, process] : tables.processes) all.push_back(process);
    return all;
  });
  for (const auto& process : processes) {
    if (process->terminate) process->terminate("killed");
  }
  const auto until =
      std::chrono::steady_clock::now() + supervisor_answer_time + tree_end_time + std::chrono::seconds(1);
  for (const auto& process : processes) {
    if (!process->running) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    (void)wait_for_tree_end(*process->running, std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace yeru::tool_runtime
