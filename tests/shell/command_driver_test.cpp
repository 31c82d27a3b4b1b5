// The command driver as end-to-end tests use it: calls in on standard input, answers out.

#include "core/json.hpp"
#include "support/command_driver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yeru {
namespace {

TEST(CommandDriver, AnswersEachCallOnItsOwnLine) {
  const auto answers = yeru::testing::run_command_driver_on_input(YERU_COMMAND_DRIVER,
                                                                  R"({"id":1,"cmd":"process_started_ms"})"
                                                                  "\n"
                                                                  R"({"id":"two","cmd":"no_such_command","args":{}})"
                                                                  "\n\n"
                                                                  R"(not json)"
                                                                  "\n"
                                                                  R"({"id":3})"
                                                                  "\n");
  // Answers come in the order they settle; each is found by its id.
  ASSERT_EQ(answers.size(), 4u);
  auto answer = [&](const Json& id) {
    const auto found = answers.find(id.dump());
    return found == answers.end() ? Json() : found->second;
  };
  const Json started = answer(1);
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started.dump();
  EXPECT_GT(started["ok"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(answer("two"), Json::parse(R"({"id":"two","err":"command no_such_command not found"})"));
  EXPECT_EQ(answer(nullptr), Json::parse(R"({"id":null,"err":"driver: not a JSON object: not json"})"));
  EXPECT_EQ(answer(3), Json::parse(R"({"id":3,"err":"driver: the request has no \"cmd\" string"})"));
}

}  // namespace
}  // namespace yeru
