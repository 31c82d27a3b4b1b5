#include "shell/utility_commands.hpp"

#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using yeru::testing::call_on_main;
using yeru::testing::ChildProcess;
using yeru::testing::GuiHarness;
using yeru::testing::wait_until;

// Another program owns the clipboard (xclip stays until the test stops it) and answers the
// request through the event loop.
TEST(ReadClipboardOnTheDesktop, TextOfAnotherProgramSmallAndOneMegabyte) {
  GuiHarness harness;
  harness.run([&] {
    std::string big;
    for (int i = 0; big.size() < 1024 * 1024; ++i) big += "line " + std::to_string(i) + " \xE7\xAC\x94\xE8\xAE\xB0\n";
    for (const std::string& text : {std::string("from xclip \xE2\x9C\x93"), big}) {
      ChildProcess owner({"xclip", "-selection", "clipboard", "-i", "-quiet"}, text, false);
      std::string answer;
      EXPECT_TRUE(wait_until([&] {
        answer = call_on_main(harness, &read_clipboard_command, "read_clipboard");
        return answer == "ok " + Json(text).dump();
      }, std::chrono::seconds(20))) << answer.substr(0, 100) << " (" << answer.size() << " bytes)";
      owner.stop();
    }
  });
}

}  // namespace
}  // namespace yeru::shell
