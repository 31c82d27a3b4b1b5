// Opening files and folders in other programs through the desktop, with real parts: a
// recording desktop entry made the default in a temporary home's mimeapps.list, and a
// recording file manager on the test's private session bus. The calls go through the
// command driver, a fresh process that reads that home.

#include "support/command_driver.hpp"
#include "support/desktop_calls.hpp"
#include "workspace/desktop/external_open.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace yeru::workspace {
namespace {

using yeru::testing::file_content;
using yeru::testing::run_command_driver;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;
using yeru::testing::wait_until;

// A desktop entry whose program appends its arguments to a file, the default application
// for PDF files and for folders in this home.
class RecordingApplication {
 public:
  // The script, the desktop entry and the default list only work together: the list names the
  // entry, and the entry's Exec names the script. The record file itself is not made here; the
  // script's >> creates it on the first launch, so until then nothing has been opened.
  explicit RecordingApplication(const TempHome& home) : m_record((home.home() / "opened.txt").string()) {
    const auto script = home.home() / "record.sh";
    // Each argument goes on its own line, so opening /tmp/a.pdf is recorded as that path and a
    // newline. The stream is a temporary and closes at the end of the statement, which leaves the
    // script complete before it is made executable.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << m_record << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.data_home() / "applications");
    // %f hands the program one local path rather than a URI, which is why the tests expect plain
    // paths in the record.
    std::ofstream(home.data_home() / "applications" / "yeru-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=application/pdf;inode/directory;\n";
    std::ofstream(home.config_home() / "mimeapps.list")
        << "[Default Applications]\napplication/pdf=yeru-recorder.desktop\ninode/directory=yeru-recorder.desktop\n";
  }

  std::string opened() const { return file_content(m_record); }
  // The application runs as a process of its own and may write after the command has answered, so
  // the record is polled. The whole content is compared, so an extra launch recorded by then makes
  // it differ as well.
  bool wait_for(const std::string& expected) const {
    return wait_until([&] { return opened() == expected; });
  }

 private:
  std::string m_record;
};

// org.freedesktop.FileManager1 on the session bus, recording ShowFolders.
class RecordingFileManager {
 public:
  // `delay`: how long it takes before it answers each call, as a busy file manager would.
  explicit RecordingFileManager(std::chrono::milliseconds delay = {}) : m_delay(delay) {
    // Context and loop are made before the thread starts, so the destructor has a loop to quit
    // whatever the thread got to.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
      // GDBus delivers calls and name callbacks to the context that is the thread's default at
      // registration. This has to come before both registrations, or on_call and on_name would not
      // run on this thread's loop.
      g_main_context_push_thread_default(m_context);
      GError* error = nullptr;
      m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (m_bus != nullptr) {
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowFolders'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{&RecordingFileManager::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds ShowFolders behind it.
        m_registration = g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1",
                                                           node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description.
        g_dbus_node_info_unref(node);
        m_owner = g_bus_own_name_on_connection(m_bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               &RecordingFileManager::on_name, nullptr, this, nullptr);
      } else {
        g_error_free(error);
        // ready() accepts only 1, so a missing bus never counts as ready. The loop still runs,
        // which lets the destructor stop the thread in the same way.
        m_named.store(-1);
      }
      g_main_loop_run(m_loop);
      // Reached once the destructor quits the loop. An id of 0 means that step never happened, so
      // there is nothing to undo.
      if (m_owner != 0) g_bus_unown_name(m_owner);
      if (m_registration != 0) g_dbus_connection_unregister_object(m_bus, m_registration);
      if (m_bus != nullptr) g_object_unref(m_bus);
      g_main_context_pop_thread_default(m_context);
    });
  }
  // The thread uses the loop and the context until its last line, so it is joined before either is
  // released.
  ~RecordingFileManager() {
    g_main_loop_quit(m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  bool ready() { return wait_until([&] { return m_named.load() == 1; }); }
  // Returns a copy taken under the lock, since on_call appends from the loop's thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  static void on_name(GDBusConnection*, const char*, gpointer self) {
    static_cast<RecordingFileManager*>(self)->m_named.store(1);
  }
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingFileManager*>(data);
    g_autofree const char** uris = nullptr;
    const char* startup = nullptr;
    // The format allocates only the array; the strings stay inside `parameters`. So g_autofree
    // releases the array alone, and emplace_back copies each string before the call ends.
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    {
      // Recorded before any answer is sent, so a test can see that a call has arrived while it is
      // still pending.
      std::lock_guard lock(self->m_mutex);
      for (const char** uri = uris; *uri != nullptr; ++uri) self->m_shown.emplace_back(*uri);
    }
    // ShowFolders has no output arguments, so a null value is its complete answer.
    if (self->m_delay.count() == 0) return g_dbus_method_invocation_return_value(invocation, nullptr);
    // Answered later from the file manager's own loop.
    GSource* later = g_timeout_source_new(static_cast<guint>(self->m_delay.count()));
    g_source_set_callback(
        later,
        [](gpointer pending) {
          g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(pending), nullptr);
          // Removes the timer after one run, because a call may be answered only once.
          return G_SOURCE_REMOVE;
        },
        g_object_ref(invocation), nullptr);
    // A new source belongs to no context. Attaching it to this one makes the answer come from the
    // loop's thread, and the context then keeps its own reference.
    g_source_attach(later, self->m_context);
    g_source_unref(later);
  }

  std::chrono::milliseconds m_delay;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  guint m_registration = 0;
  guint m_owner = 0;
  // 0 while the name is pending, 1 once it is owned, -1 when there is no session bus. Written on
  // the loop's thread and read by the test's.
  std::atomic<int> m_named{0};
  // Guards m_shown.
  std::mutex m_mutex;
  std::vector<std::string> m_shown;
  std::thread m_thread;
};

// The id comes back as a string key, so the answer to call(1, ...) is answers.at("1").
Json call(int id, const char* command, const std::string& path) {
  return Json{{"id", id}, {"cmd", command}, {"args", {{"path", path}}}};
}

TEST(ExternalOpen, OnlyExistingDocumentFilesAreHandedToTheirApplication) {
  TempHome home;
  RecordingApplication recorder(home);
  TempFolder folder;
  // The upper-case extension shows that case does not matter when the extension is checked.
  const std::string report = folder.write("report.PDF", "%PDF-1.4 the content does not matter");
  const std::string disguised = folder.write("tool.exe", "%PDF-1.4 a PDF by content, a program by name");
  folder.write("notes.md", "# notes");
  folder.write("run.bat", "echo hi");
  // A folder with a document's extension, so its refusal comes from what it is and not from its
  // name.
  folder.make_dir("x.docx");
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {
      call(1, "open_external_file", folder / "notes.md"),
      call(2, "open_external_file", disguised),
      call(3, "open_external_file", folder / "run.bat"),
      call(4, "open_external_file", folder / "x.docx"),
      call(5, "open_external_file", folder / "missing.md"),
      call(6, "open_external_file", report),
  });
  EXPECT_EQ(answers.at("1")["err"], (folder / "notes.md") + ": unsupported extension");
  EXPECT_EQ(answers.at("2")["err"], disguised + ": unsupported extension");
  EXPECT_EQ(answers.at("3")["err"], (folder / "run.bat") + ": unsupported extension");
  EXPECT_EQ(answers.at("4")["err"], (folder / "x.docx") + ": not a file");
  // missing: not a file, before the extension is looked at
  EXPECT_EQ(answers.at("5")["err"], (folder / "missing.md") + ": not a file");
  EXPECT_EQ(answers.at("6")["ok"], nullptr);
  // Only the report may be in the record; a line from one of the refused calls would make the
  // comparison fail.
  EXPECT_TRUE(recorder.wait_for(report + "\n")) << recorder.opened();
}

TEST(ExternalOpen, AFileOfATypeWithNoApplicationIsAnError) {
  TempHome home;
  RecordingApplication recorder(home);
  TempFolder folder;
  // The recorder is registered for PDF files and folders only, so nothing in this home is the
  // default for a spreadsheet.
  const std::string sheet = folder.write("table.ods", "not really a sheet");
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {call(1, "open_external_file", sheet)});
  const std::string error = answers.at("1").value("err", "");
  // rfind from position 0 matches only at the start. If the call succeeded, `error` is empty and
  // the check fails too.
  EXPECT_EQ(error.rfind(sheet + ": ", 0), 0u) << error;
}

TEST(ExternalOpen, FoldersAreCreatedAndShownByTheFileManager) {
  TempHome home;
  RecordingApplication recorder(home);
  RecordingFileManager file_manager;
  // The name must be owned before the driver starts, or the folder would go to the recorder
  // instead, as in the test without a file manager.
  ASSERT_TRUE(file_manager.ready());
  TempFolder folder;
  // Two levels are missing, so the parent has to be created too.
  const std::string fresh = folder / "new/deeper";
  const std::string blocked = folder.write("file", "x");
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {
      call(1, "open_folder", fresh),
      call(2, "open_folder", blocked),
  });
  EXPECT_EQ(answers.at("1")["ok"], nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_EQ(answers.at("2")["err"], blocked + ": File exists (os error 17)");
  // Exactly one entry: the path blocked by a regular file is never shown.
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + fresh});
  EXPECT_EQ(recorder.opened(), "");
}

TEST(ExternalOpen, WithoutAFileManagerFoldersGoToTheApplicationForFolders) {
  TempHome home;
  RecordingApplication recorder(home);
  TempFolder folder;
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {call(1, "open_folder", folder.text())});
  EXPECT_EQ(answers.at("1")["ok"], nullptr);
  EXPECT_TRUE(recorder.wait_for(folder.text() + "\n")) << recorder.opened();
}

// The file manager may take its time to answer; the window thread goes on meanwhile, and the
// command answers once the file manager has.
TEST(ExternalOpen, TheMainLoopKeepsRunningWhileTheFileManagerTakesItsTime) {
  TempHome home;
  // Four seconds leaves a wide gap to the one-second limit checked below.
  RecordingFileManager file_manager(std::chrono::seconds(4));
  ASSERT_TRUE(file_manager.ready());
  TempFolder folder;
  yeru::testing::GuiHarness harness;
  harness.run([&] {
    // The call returns only with the command's answer, so it gets its own thread while this one
    // goes on checking.
    auto opened = std::async(std::launch::async, [&] {
      return yeru::testing::call_on_main(harness, &open_folder_command, "open_folder", {{"path", folder.text()}});
    });
    // on_call records before its delay starts, so from here the answer is still nearly four
    // seconds away.
    ASSERT_TRUE(wait_until([&] { return !file_manager.shown().empty(); }));
    // The main thread is free while the file manager has not answered.
    yeru::testing::Mailbox<bool> ran;
    const auto asked = std::chrono::steady_clock::now();
    harness.app->post_to_main([&] { ran.put(true); });
    // The wait is longer than the delay on purpose: a blocked main loop would run the task after
    // about four seconds, and the time check below would then report it.
    EXPECT_TRUE(ran.wait(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // A wait of zero only polls. It proves the command was still unanswered when the posted task
    // ran.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(opened.get(), "ok null");
  });
}

}  // namespace
}  // namespace yeru::workspace
