#include "tool_runtime/tool_process.hpp"

#include "core/json_text.hpp"
#include "core/public_base64.hpp"
#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/detail/supervised_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Sends every chunk of one stream in order; a page that is gone does not stop the reading.
// A page that falls behind slows the reading (and so the tool) down: the channel's backlog is
// bounded.
void read_stream(FileDescriptor pipe, std::string_view stream, std::uint64_t handle, framework::Channel channel) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(read_size);
  (void)::fcntl(pipe.get(), F_SETPIPE_SZ, static_cast<int>(read_size));
  std::uint64_t sequence = 0;
  for (;;) {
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

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The exit waiter. The exit message goes once the tool's own process has ended and both
// streams are closed (a descendant that keeps them open delays it, and a kill still reaches
// it); the record leaves the table once the supervisor has ended, which it does when nothing
// of the tree is left.
void wait_for_exit(std::shared_ptr<ToolRuntime> state, std::uint64_t handle, std::shared_ptr<RunningProcess> process,
                   framework::Channel channel, std::thread out_reader, std::thread err_reader) {
  const auto status = detail::wait_for_tool_exit(process->control.get());
  stop_writer(*process);
  out_reader.join();
  err_reader.join();
  (void)channel.send(exit_message(handle, exit_status(status), exit_reason(*process)));
  process->exit_sent = true;
  reap(process->supervisor);
  state->with_tables([&](ToolTables& tables) { tables.processes.erase(handle); });
}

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
  auto spawned = detail::spawn_supervised(tool.request);
  if (!spawned) return Error{format_text("tool_spawn_failed: {}", spawned.error())};
  auto process = std::make_shared<RunningProcess>();
  process->supervisor = spawned->supervisor;
  process->tool = spawned->tool;
  process->control = std::move(spawned->control);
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
  std::thread out_reader(read_stream, std::move(spawned->standard_output), "stdout", handle, tool.channel);
  std::thread err_reader(read_stream, std::move(spawned->standard_error), "stderr", handle, tool.channel);
  std::thread(wait_for_exit, state, handle, process, tool.channel, std::move(out_reader), std::move(err_reader))
      .detach();
  return handle;
}

void terminate_process_tree(RunningProcess& process, std::string_view reason) {
  {
    std::lock_guard lock(process.reason_mutex);
    if (!process.kill_reason) process.kill_reason = std::string(reason);
  }
  if (process.killed.exchange(true)) return;
  stop_writer(process);
  detail::request_tree_kill(process.control.get());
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
}

}  // namespace yeru::tool_runtime
