#pragma once
// Runs one queued task so that an exception it lets escape is reported on standard error and
// goes no further: it must not end the thread that drains the queue.

#include <cstdio>
#include <exception>

namespace yeru::framework {

// `what` names the task in the report ("task", "main-thread task").
template <class Task>
void run_reporting_failure(Task& task, const char* what) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "[yeru] %s failed\n", what);
  }
}

}  // namespace yeru::framework
