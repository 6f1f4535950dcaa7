#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "support/test_support.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorel;
using namespace quorel::platform;

namespace {

std::string exec_line(const std::filesystem::path& config) {
  std::ifstream in(config / "autostart" / "quorel.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = text.find("Exec=");
  if (at == std::string::npos) return "";
  auto exec = text.substr(at);
  return exec.substr(0, exec.find('\n'));
}

}  // namespace

// Start at login turned on in a run without a window starts a run without a window, on the same
// folder and ports, the desktop UI's included.
TEST(Autostart, AHeadlessRunsEntryStartsTheProgramHeadlessOnItsFolderAndPorts) {
  struct Case {
    const char* name;
    RunOverrides run;
    const char* args;  // what Exec carries after the program
  };
  const Case cases[] = {
      {"every option", RunOverrides{std::filesystem::path("/srv/q"), 8081, 8788, 18790},
       R"( "--headless" "--data-dir" "/srv/q" "--web-port" "8081" "--lan-port" "8788" "--ipc-bridge" "18790")"},
      {"no option", RunOverrides{}, R"( "--headless")"},
      {"the UI port alone", RunOverrides{std::nullopt, std::nullopt, std::nullopt, 8795}, R"( "--headless" "--ipc-bridge" "8795")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto saved = run_overrides();
    run_overrides() = c.run;
    auto shell = make_headless_shell();
    auto written = shell->enable_autostart();
    run_overrides() = saved;
    ASSERT_TRUE(written) << written.error();
    const auto exec = exec_line(dir.path());
    EXPECT_TRUE(exec.starts_with("Exec=\"/")) << exec;
    EXPECT_TRUE(exec.ends_with(std::string("\"") + c.args)) << exec;
    EXPECT_EQ(shell->autostart_enabled(), true);
    ASSERT_TRUE(shell->disable_autostart());
    EXPECT_EQ(shell->autostart_enabled(), false);
  }
  // A run with a window starts a window again: no "--headless", and its bridge was its own.
  EXPECT_EQ(autostart_arguments(RunOverrides{std::nullopt, 8081, std::nullopt, 18790}),
            (std::vector<std::string>{"--web-port", "8081"}));
}

// The Exec line as the desktop entry format reads it: each argument quoted, with a backslash before
// a backslash, double quote, backtick or dollar inside the quotes, "%" doubled for the field codes,
// and then the value's own string escape, which doubles every backslash again. An argument with a
// control character cannot be written on the one line (a newline would start a key of its own).
TEST(Autostart, TheExecLineQuotesEachArgumentAsTheFormatReadsIt) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> quoted;  // none: refused
    const char* why = "";               // the refusal's reason
  };
  const char* control = "it has a control character";
  const char* not_utf8 = "it is not valid UTF-8";
  const Case cases[] = {
      {"plain", "/srv/q", R"("/srv/q")"},
      {"Turkish letters", "/srv/Öğrenci İşleri", R"("/srv/Öğrenci İşleri")"},
      {"blank", "/srv/my data", R"("/srv/my data")"},
      {"quote", R"(/a"b)", R"("/a\\"b")"},
      {"backslash", R"(/a\b)", R"("/a\\\\b")"},
      {"dollar", "/a$b", R"("/a\\$b")"},
      {"backtick", "/a`b", R"("/a\\`b")"},
      {"percent", "/a/100%", R"("/a/100%%")"},
      {"newline", "/a\nExec=/bin/evil", std::nullopt, control},
      {"tab", "/a\tb", std::nullopt, control},
      {"delete", "/a\x7f", std::nullopt, control},
      // A folder named in Latin-5, say: no launcher takes an entry that is not UTF-8.
      {"a byte of another encoding", "/a\xDD" "b", std::nullopt, not_utf8},
      {"a letter cut short", "/a\xC4", std::nullopt, not_utf8},
      {"an overlong slash", "/a\xC0\xAF", std::nullopt, not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = autostart_entry_text("/opt/q/quorel", {"--data-dir", c.value});
    if (!c.quoted) {
      ASSERT_FALSE(text) << *text;
      EXPECT_TRUE(text.error().starts_with("the start-at-login entry cannot hold the argument \"/a\\x"))
          << text.error();
      EXPECT_TRUE(text.error().ends_with(std::string("\": ") + c.why)) << text.error();
      EXPECT_EQ(text.error().find('\n'), std::string::npos) << "the error is one line";
      EXPECT_TRUE(util::is_valid_utf8(text.error())) << "the error can be sent as JSON";
      continue;
    }
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nName=Quorel\nExec=\"/opt/q/quorel\" \"--data-dir\" " +
                         *c.quoted + "\nX-GNOME-Autostart-enabled=true\n");
  }

  // A data folder whose path cannot be written is refused with its reason, and the shell's
  // facility answers that refusal: no entry is written.
  for (const char* folder : {"/srv/q\nX-Evil=1", "/srv/\xDE\xF0renci"}) {
    SCOPED_TRACE(folder);
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto saved = run_overrides();
    run_overrides() = RunOverrides{std::filesystem::path(folder), std::nullopt, std::nullopt, std::nullopt};
    auto written = make_headless_shell()->enable_autostart();
    run_overrides() = saved;
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("the start-at-login entry cannot hold the argument \"/srv/"))
        << written.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "quorel.desktop"));
  }
}

// The login starts the installed program: a program run from an install root is named by the
// root's current/quorel, so that after an update switches `current` (keeping the old version's
// folder) the next login starts the new version, not the one that wrote the entry. Any other
// program is named as it runs.
TEST(Autostart, AProgramRunFromAnInstallRootIsStartedThroughCurrent) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const auto root = dir / "root";
  fs::create_directories(root / "versions" / "1.0.0");
  fs::create_directories(root / "versions" / "2.0.0");
  fs::create_directory_symlink("versions/2.0.0", root / "current");
  fs::create_directories(dir / "nolink" / "versions" / "1.0.0");
  fs::create_directories(dir / "plain" / "versions" / "1.0.0");
  fs::create_directory(dir / "plain" / "current");
  struct Case {
    const char* name;
    fs::path exe;
    std::optional<fs::path> started;  // none: the program itself
  };
  const Case cases[] = {
      {"the version current names", root / "versions" / "2.0.0" / "quorel", root / "current" / "quorel"},
      {"an earlier version still in its folder", root / "versions" / "1.0.0" / "quorel", root / "current" / "quorel"},
      {"versions without a current link", dir / "nolink" / "versions" / "1.0.0" / "quorel", std::nullopt},
      {"current a folder, not a link", dir / "plain" / "versions" / "1.0.0" / "quorel", std::nullopt},
      {"another program of the root", root / "versions" / "2.0.0" / "quorel-sql", std::nullopt},
      {"a package manager's copy", "/usr/bin/quorel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = c.started.value_or(c.exe);
    EXPECT_EQ(autostart_program(c.exe), started);
    auto text = autostart_entry_text(autostart_program(c.exe), {"--data-dir", "/srv/q"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("\nExec=\"" + started.string() + "\" \"--data-dir\" \"/srv/q\"\n"), std::string::npos) << *text;
  }
}

// The entry decides what the next login runs: an autostart folder that is a link to another user's
// folder is not written through (they would own the entry), nor one another user owns; a link of
// the user's own to a folder of theirs is. The rows with another user's folder need root.
TEST(Autostart, AFolderNotTheUsersOwnGetsNoEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to their folder" : "their folder");
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto theirs = link ? dir / "theirs" : dir / "autostart";
    std::filesystem::create_directory(theirs);
    ::chmod(theirs.c_str(), 0777);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    if (link) std::filesystem::create_directory_symlink(theirs, dir / "autostart");
    auto written = write_autostart_entry();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "the autostart folder " + (dir / "autostart").string() + " is refused: it " +
                                   (link ? "is a link to what another user owns (uid 65534)"
                                         : "belongs to another user (uid 65534)"));
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
  }
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  std::filesystem::create_directory(dir / "dotfiles");
  std::filesystem::create_directory_symlink(dir / "dotfiles", dir / "autostart");
  ASSERT_TRUE(write_autostart_entry());
  EXPECT_TRUE(std::filesystem::exists(dir / "dotfiles" / "quorel.desktop"));
}
