/*
 * Checks the shell's command table against a hand-written list of names and modes, then runs one
 * command from call to answer. The list is first checked by its own totals, so that a slip in
 * editing it shows up before it is used to judge the table. The table is then walked entry by
 * entry and looked up in the list. The last test goes through the dispatcher on the headless
 * backend and collects the answer in a mailbox.
 */
#include "shell/dispatcher.hpp"

#include "shell/launch/process_start.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace yeru::shell {
namespace {

using enum CommandMode;

// Every command of the program with its mode.
const std::map<std::string_view, CommandMode>& all_commands() {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program, so no name is copied.
  static const std::map<std::string_view, CommandMode> commands = {
      // application shell
      {"take_pending_path", sync}, {"take_pending_uri", sync}, {"secret_get", sync}, {"secret_set", sync},
      {"secret_delete", sync}, {"startup_flags", sync}, {"read_document", sync}, {"temp_file_dir", sync},
      {"file_identity", sync}, {"read_clipboard", sync}, {"open_capture_window", sync},
      {"process_started_ms", sync}, {"show_main_window", sync}, {"reveal_main_window", sync},
      {"set_window_background", sync}, {"save_window_state_now", sync}, {"system_theme", sync},
      {"set_background_mode", sync}, {"hold_close", sync}, {"open_devtools", sync},
      {"read_native_diagnostics", sync}, {"read_native_perf", sync}, {"heartbeat", sync},
      {"diagnostics_dir", sync}, {"set_diagnostics_enabled", sync}, {"clear_native_diagnostics", sync},
      {"set_menu_shortcuts", sync}, {"set_capture_shortcut", sync}, {"set_summon_shortcut", sync},
      {"take_capture_source", sync}, {"read_capture_source", sync}, {"set_folder_context_menu", sync},
      {"uri_scheme_status", sync}, {"set_uri_scheme_registered", sync}, {"is_default_md_reader", sync},
      {"open_default_apps", sync},
      // workspace files and documents
      {"read_text_file", sync}, {"read_text_many", async}, {"write_text_file", sync}, {"read_file_bytes", sync},
      {"write_file_bytes", sync}, {"stat_file", sync}, {"make_dir", sync}, {"rename_path", sync},
      {"remove_path", sync}, {"canonicalize_path", sync}, {"path_presence", sync}, {"mobile_notes_dir", sync},
      {"default_vault_dir", sync}, {"open_folder", sync}, {"open_external_file", sync}, {"list_dir", async},
      {"scan_tree", async}, {"watch_workspace", sync}, {"unwatch_workspace", sync}, {"watch_aux_dir", sync},
      {"scan_workspace_text", async}, {"print_pdf", async}, {"pdf_add_bookmarks", sync}, {"pdf_probe", async},
      {"pdf_export_macos", async}, {"print_document", sync}, {"saf_available", async},
      {"saf_device_profile", async}, {"saf_scan_tree", async}, {"saf_read_text_many", async},
      {"saf_read_text_slice", async}, {"saf_read_bytes", async}, {"saf_stat", async}, {"saf_write_text", async},
      {"saf_create_folder", async}, {"saf_rename", async}, {"saf_remove", async},
      // LAN share
      {"lan_share_start", async}, {"lan_share_stop", sync}, {"lan_share_status", async},
      {"lan_share_regenerate_token", async}, {"lan_share_set_host_locked", async},
      {"lan_share_pair_decision", async}, {"lan_share_revoke_device", async}, {"lan_share_revoke_all", async},
      {"lan_share_set_device_permission", async},
      // plugin tools and network access
      {"plugin_net_declare", sync}, {"plugin_net_grant", sync}, {"plugin_net_revoke", sync},
      {"plugin_http_request", async}, {"fetch_remote_image", async}, {"tool_declare", sync}, {"tool_grant", sync},
      {"tool_revoke", sync}, {"tool_policy", sync}, {"tool_list", async}, {"tool_probe", async},
      {"tool_set_source", sync}, {"tool_get", async}, {"tool_spawn", sync}, {"tool_write", sync},
      {"tool_end", sync}, {"tool_kill", sync},
      // account sign-in
      {"gorun_auth_status", async}, {"gorun_oauth_exchange", async}, {"gorun_auth_refresh", async},
      {"gorun_logout", sync},
  };
  // The reference has to lead to the same map on each call: the lookup below compares an iterator
  // from one call with end() from another, which is only valid within one container.
  return commands;
}

TEST(CommandTable, TheReferenceListHas103CommandsOf69SyncAnd34Async) {
  const auto& commands = all_commands();
  // A map drops a repeated key silently, so a name listed twice would leave 102 entries and stop
  // here.
  ASSERT_EQ(commands.size(), 103u);
  // By section of the list: 36 + 19 + 1 + 12 + 1 = 69. The 34 async ones are not counted
  // themselves; they are what remains of 103.
  const auto synchronous = std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.second == sync; });
  EXPECT_EQ(synchronous, 69);
}

// The check runs from the table to the list only: a listed name that the table lacks does not fail
// here.
TEST(CommandTable, EveryBuiltCommandHasItsNameAndModeAndAHandler) {
  std::set<std::string_view> seen;
  for (const auto& entry : command_table()) {
    // insert() reports false in second when the name is already in the set, which exposes a
    // duplicate entry.
    EXPECT_TRUE(seen.insert(entry.name).second) << "listed twice: " << entry.name;
    const auto reference = all_commands().find(entry.name);
    // Must be an ASSERT: the next line dereferences the iterator, which end() does not allow.
    ASSERT_NE(reference, all_commands().end()) << "not a command of the program: " << entry.name;
    EXPECT_EQ(entry.mode, reference->second) << entry.name;
    EXPECT_NE(entry.handler, nullptr) << entry.name;
  }
}

TEST(CommandTable, ProcessStartedMsTravelsTheWholeRoad) {
  // Comes before the call, so that the start time is recorded by the time the command is asked for
  // it.
  record_process_start();
  testing::HeadlessApp fixture;
  yeru::testing::Mailbox<std::string> answer;
  fixture.backend->run_on_main([&] {
    framework::CommandCall call{CommandArgs{"process_started_ms", Json::object()}, fixture.app,
                                fixture.main_window->webview(),
                                framework::make_resolver("process_started_ms", [&](Answer a) {
                                  // The answer is put into the mailbox as text, a success as "ok "
                                  // and its value, and wait() below picks it up.
                                  answer.put(yeru::testing::describe(a));
                                })};
    framework::invoke_command(dispatch_command, call);
  });
  EXPECT_EQ(answer.wait(), "ok " + std::to_string(process_start_ms()));
  // The comparison above would also hold if both sides were zero; this bound rules that out, and a
  // time counted in seconds as well.
  EXPECT_GT(process_start_ms(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace yeru::shell
