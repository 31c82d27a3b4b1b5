// The proposed folders: the rules with fixed known folders, and the real XDG user folders of
// a temporary home through the command driver (a fresh process, as GLib reads the user's
// folder configuration once per process).

#include "workspace/desktop/default_folders.hpp"

#include "support/command_driver.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yeru::workspace {
namespace {

using yeru::testing::run_command_driver;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;

// Known folders as a test names them (the system's cannot be made to name none).
class FixedFolders final : public platform::KnownFolders {
 public:
  // An empty optional stands for a folder the system doesn't know, which differs from a known
  // folder that can't be written.
  FixedFolders(std::optional<std::string> documents, std::optional<std::string> profile)
      : m_documents(std::move(documents)), m_profile(std::move(profile)) {}
  std::optional<std::string> documents() const override { return m_documents; }
  std::optional<std::string> profile() const override { return m_profile; }

 private:
  std::optional<std::string> m_documents;
  std::optional<std::string> m_profile;
};

// Turns success and failure into one text, so a single table can expect either. Comparing the
// dumped text also pins the order of the keys, path before base.
std::string answer_text(const Result<Json>& answer) { return answer ? "ok " + answer->dump() : "err " + answer.error(); }

TEST(DefaultFolders, TheFirstFolderThatCanBeMadeOrTheLastFailure) {
  TempFolder folder;
  const std::string docs = folder.make_dir("docs");
  const std::string home = folder.make_dir("home");
  // a file where a folder should be: nothing can be made inside it
  const std::string blocked = folder.write("blocked", "x");
  // The rows run in order on the same folders: the second creates Yeru in home, so the third finds
  // it already there. In the fourth both places fail, and the error names the one tried last,
  // under the profile. The fifth tries no folder, so its error is a fixed text without a path or a
  // system error number.
  const struct {
    const char* what;
    std::optional<std::string> documents, profile;
    std::string answer;
  } cases[] = {
      {"documents first", docs, home, "ok {\"path\":\"" + docs + "/Yeru\",\"base\":\"documents\"}"},
      {"no documents folder", std::nullopt, home, "ok {\"path\":\"" + home + "/Yeru\",\"base\":\"home\"}"},
      {"documents cannot take it", blocked, home, "ok {\"path\":\"" + home + "/Yeru\",\"base\":\"home\"}"},
      {"neither can", blocked, blocked + "/deeper", "err " + blocked + "/deeper/Yeru: Not a directory (os error 20)"},
      {"neither is known", std::nullopt, std::nullopt, "err no writable home directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_text(default_vault_dir(FixedFolders(c.documents, c.profile))), c.answer) << c.what;
  }
  // The call creates the folder it answers with, rather than only proposing a path.
  EXPECT_TRUE(std::filesystem::is_directory(docs + "/Yeru"));
  // a second call finds the folder there
  EXPECT_EQ(answer_text(default_vault_dir(FixedFolders(docs, home))),
            "ok {\"path\":\"" + docs + "/Yeru\",\"base\":\"documents\"}");
}

TEST(DefaultFolders, NotesFolderIsUnderDocumentsOnly) {
  TempFolder folder;
  const std::string blocked = folder.write("blocked", "x");
  // The profile given here plays no part in the answer.
  EXPECT_EQ(mobile_notes_dir(FixedFolders(folder.text(), "/home")).value(), folder / "Yeru");
  // The profile could take the folder, yet without a documents folder the answer is an error;
  // default_vault_dir would fall back to the profile here.
  EXPECT_EQ(mobile_notes_dir(FixedFolders(std::nullopt, folder.text())).error(), "unknown path");
  // A documents folder that is known but unusable gives the system's error for it, again without
  // trying the profile.
  EXPECT_EQ(mobile_notes_dir(FixedFolders(blocked, folder.text())).error(),
            blocked + "/Yeru: Not a directory (os error 20)");
}

// Call it before starting the driver, whose process reads the file. The stream is a temporary, so
// the file is written out and closed when the statement ends. $HOME stays as written here and is
// expanded by the reader, which then follows the temporary home.
void write_user_dirs(const TempHome& home, const std::string& documents_line) {
  std::ofstream(home.config_home() / "user-dirs.dirs") << "# written by the test\n" << documents_line << "\n";
}

TEST(DefaultFolders, TheDesktopsUserFoldersDecide) {
  TempHome home;
  write_user_dirs(home, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
  // Both commands go to one driver process, so they answer from the same reading of the
  // configuration. Answers are looked up by the request's id as text: id 1 is found under "1".
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {
      {{"id", 1}, {"cmd", "default_vault_dir"}, {"args", Json::object()}},
      {{"id", 2}, {"cmd", "mobile_notes_dir"}, {"args", Json::object()}},
  });
  // The test never creates Dokumente itself. The name also differs from the usual Documents, so a
  // path built from a fixed name would not match.
  const std::string folder = (home.home() / "Dokumente" / "Yeru").string();
  EXPECT_EQ(answers.at("1")["ok"], (Json{{"path", folder}, {"base", "documents"}}));
  // This command answers with the bare path, while default_vault_dir also tells which base it
  // used.
  EXPECT_EQ(answers.at("2")["ok"], folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(DefaultFolders, WithoutADocumentsFolderTheHomeTakesTheWorkspace) {
  TempHome home;
  // The file exists but has no documents entry, so GLib reports no documents folder instead of
  // guessing one.
  write_user_dirs(home, "XDG_MUSIC_DIR=\"$HOME/Music\"");
  const auto answers = run_command_driver(YERU_COMMAND_DRIVER, {
      {{"id", 1}, {"cmd", "default_vault_dir"}, {"args", Json::object()}},
      {{"id", 2}, {"cmd", "mobile_notes_dir"}, {"args", Json::object()}},
  });
  EXPECT_EQ(answers.at("1")["ok"], (Json{{"path", (home.home() / "Yeru").string()}, {"base", "home"}}));
  // The same missing entry that sends the workspace to the home is an error for the notes folder,
  // and it arrives under "err" instead of "ok".
  EXPECT_EQ(answers.at("2")["err"], "unknown path");
}

}  // namespace
}  // namespace yeru::workspace
