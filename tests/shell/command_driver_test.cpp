// The command driver as end-to-end tests use it: calls in on standard input, answers out.

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yeru {
namespace {

// Runs the driver with `input` and answers its output lines.
std::vector<Json> run_driver(const std::string& input) {
  const auto input_file = std::filesystem::path(::testing::TempDir()) / "driver-input.jsonl";
  std::ofstream(input_file) << input;
  const std::string command = std::string(YERU_COMMAND_DRIVER) + " < " + input_file.string();
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<Json> lines;
  if (pipe == nullptr) return lines;
  char buffer[4096];
  std::string text;
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, read);
  EXPECT_EQ(pclose(pipe), 0);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(Json::parse(text.substr(start, end - start)));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(CommandDriver, AnswersEachCallOnItsOwnLine) {
  const auto lines = run_driver(
      R"({"id":1,"cmd":"process_started_ms"})"
      "\n"
      R"({"id":"two","cmd":"no_such_command","args":{}})"
      "\n\n"
      R"(not json)"
      "\n"
      R"({"id":3})"
      "\n");
  ASSERT_EQ(lines.size(), 4u);
  // Answers come in the order they settle; find each by its id.
  auto line_of = [&](const Json& id) {
    for (const auto& line : lines) {
      if (line["id"] == id) return line;
    }
    return Json();
  };
  const Json started = line_of(1);
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started.dump();
  EXPECT_GT(started["ok"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(line_of("two"), Json::parse(R"({"id":"two","err":"command no_such_command not found"})"));
  EXPECT_EQ(line_of(nullptr), Json::parse(R"({"id":null,"err":"driver: not a JSON object: not json"})"));
  EXPECT_EQ(line_of(3), Json::parse(R"({"id":3,"err":"driver: the request has no \"cmd\" string"})"));
}

}  // namespace
}  // namespace yeru
