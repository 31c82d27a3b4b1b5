#pragma once
// Runs build/tests/command_driver on a list of calls and answers its output lines by id.

#include "core/json.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace yeru::testing {

// Feeds `input` (lines of calls, each {"id", "cmd", "args"}, as the driver reads them) to the
// driver; the answer lines are keyed by their id's JSON text.
inline std::map<std::string, Json> run_command_driver_on_input(const std::string& driver, const std::string& input_lines) {
  TempFolder folder;
  const std::string input = folder / "calls.jsonl";
  std::ofstream(input) << input_lines;
  std::map<std::string, Json> answers;
  FILE* pipe = ::popen((driver + " < " + input).c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << driver;
    return answers;
  }
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  EXPECT_EQ(::pclose(pipe), 0);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const Json line = Json::parse(text.substr(start, end - start));
    if (line.contains("id")) answers[line["id"].dump()] = line;
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return answers;
}

inline std::map<std::string, Json> run_command_driver(const std::string& driver, const std::vector<Json>& calls) {
  std::string input;
  for (const auto& call : calls) input += call.dump() + "\n";
  return run_command_driver_on_input(driver, input);
}

}  // namespace yeru::testing
