// One judge of "the user's own" for every place the program keeps the user's things: a file in the
// data folder, the key file, the autostart folder and the runtime folder are judged alike, on real
// files. The rows with another user's or another group's files need root (only root can give a
// file away here).
#include "config/keys.hpp"
#include "platform/autostart.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorel;
using namespace quorel::platform;

namespace {

constexpr uid_t kOther = 65534;

// How a place is made: its mode as a folder and as a file, and whose it is.
struct Situation {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;
  bool their_group = false;   // the group is another one (not the user's effective group)
  bool theirs = false;        // another user owns it
  bool link_to = false;       // a link of the user's own to the place, which is elsewhere
  bool needs_root = false;
};

// Makes the place at `at` (a folder or a file), as the situation says; what a link leads to is
// made in `elsewhere`.
void make(const std::filesystem::path& at, const std::filesystem::path& elsewhere, bool folder, const Situation& s) {
  const auto place = s.link_to ? elsewhere / "target" : at;
  if (folder) {
    std::filesystem::create_directory(place);
  } else {
    std::ofstream(place) << "{}";
  }
  if (s.theirs || s.their_group) {
    ASSERT_EQ(::chown(place.c_str(), s.theirs ? kOther : ::geteuid(), kOther), 0);
  }
  ::chmod(place.c_str(), folder ? s.folder_mode : s.file_mode);
  if (s.link_to) std::filesystem::create_symlink(place, at);
}

// What remains of `line` after `prefix`, or the whole line when it does not begin so.
std::string after(const std::string& line, const std::string& prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : "[" + line + "]";
}

using Verdict = std::optional<std::string>;

Verdict data_file(const Situation& s) {
  test::TempDir dir;
  const auto data = dir / "data";
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0700);
  make(data / "quorel.db", dir.path(), false, s);
  auto r = check_data_folder(data);
  if (r) return std::nullopt;
  return after(r.error(), "the data folder " + data.string() + " is refused: its entry quorel.db ");
}

Verdict key_file(const Situation& s) {
  test::TempDir dir;
  const auto cfg = dir / "quorel";
  std::filesystem::create_directory(cfg);
  ::chmod(cfg.c_str(), 0700);
  make(cfg / "keys.json", dir.path(), false, s);
  auto r = config::check_key_folder(cfg);
  if (r) return std::nullopt;
  return after(r.error(), "the key folder " + cfg.string() + " is refused: its file keys.json ");
}

Verdict autostart_folder(const Situation& s) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  std::filesystem::create_directory(dir / "config");
  const auto folder = dir / "config" / "autostart";
  make(folder, dir.path(), true, s);
  auto r = write_autostart_entry();
  const bool written = std::filesystem::exists(folder / "quorel.desktop");
  if (r) {
    EXPECT_TRUE(written);
    return std::nullopt;
  }
  EXPECT_FALSE(written) << "a refused folder gets no entry";
  return after(r.error(), "the autostart folder " + folder.string() + " is refused: it ");
}

Verdict runtime_folder(const Situation& s) {
  test::TempDir dir;
  const auto folder = dir / "run";
  make(folder, dir.path(), true, s);
  auto r = runtime_folder_refusal(folder);
  if (!r) return std::nullopt;
  return after(*r, "it ");
}

}  // namespace

TEST(Ownership, EveryPlaceIsJudgedByTheOneRule) {
  const bool root = ::geteuid() == 0;
  const std::string writes = "is open to other users' writes (mode {:04o})";
  const std::string open = "is open to other users (mode {:04o})";
  const std::string belongs = fmt::format("belongs to another user (uid {})", kOther);
  const std::string link_to_theirs = fmt::format("is a link to what another user owns (uid {})", kOther);
  const std::string no_link = "is a link where a folder belongs";
  // The key folder's files are opened without following a link: a link of the user's own is refused too.
  const std::string no_file_link = "is a link where a file belongs";
  struct Row {
    Situation s;
    Verdict data, key, autostart, runtime;
  };
  const auto w = [&](mode_t m) { return Verdict(fmt::format(fmt::runtime(writes), m)); };
  const auto o = [&](mode_t m) { return Verdict(fmt::format(fmt::runtime(open), m)); };
  const Row rows[] = {
      {{"own and private", 0700, 0600}, {}, {}, {}, {}},
      {{"own, others may read", 0755, 0644}, {}, {}, {}, o(0755)},
      // The user's own group is theirs: a group of one where the system makes one for each user.
      {{"own group may write", 0770, 0660}, {}, {}, {}, {}},
      {{"another group may write", 0770, 0660, true, false, false, true}, {}, w(0660), w(0770), o(0770)},
      {{"another group may read", 0750, 0640, true, false, false, true}, {}, {}, {}, o(0750)},
      {{"others may write", 0777, 0666}, {}, w(0666), w(0777), o(0777)},
      {{"another user's", 0700, 0600, false, true, false, true}, belongs, belongs, belongs, belongs},
      {{"own link to own", 0700, 0600, false, false, true}, {}, no_file_link, {}, no_link},
      {{"own link to another user's", 0700, 0600, false, true, true, true}, link_to_theirs, no_file_link,
       link_to_theirs, no_link},
      {{"own link to what others may write", 0777, 0666, false, false, true}, {}, no_file_link, w(0777), no_link},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.s.name);
    if (r.s.needs_root && !root) continue;
    EXPECT_EQ(data_file(r.s), r.data) << "data folder entry";
    EXPECT_EQ(key_file(r.s), r.key) << "key file";
    EXPECT_EQ(autostart_folder(r.s), r.autostart) << "autostart folder";
    EXPECT_EQ(runtime_folder(r.s), r.runtime) << "runtime folder";
  }
}

// The judge itself on what stat says, for the places whose caller closes them once taken (the data
// folder, the profiles' root): their mode is not judged, their owner and kind are; and a link that
// leads nowhere holds nothing.
TEST(Ownership, WhatTheCallerMakesPrivateAndLinksLeadingNowhere) {
  const uid_t me = 1000;
  const gid_t mine = 1000;
  struct stat open_folder {};
  open_folder.st_mode = S_IFDIR | 0777;
  open_folder.st_uid = me;
  open_folder.st_gid = 2000;
  const OwnRule made_private{.kind = OwnRule::Kind::folder, .caller_makes_private = true};
  EXPECT_EQ(not_users_own(open_folder, nullptr, made_private, me, mine), std::nullopt);
  EXPECT_EQ(not_users_own(open_folder, nullptr, {.kind = OwnRule::Kind::folder}, me, mine),
            Verdict("is open to other users' writes (mode 0777)"));
  struct stat theirs = open_folder;
  theirs.st_uid = 3000;
  EXPECT_EQ(not_users_own(theirs, nullptr, made_private, me, mine), Verdict("belongs to another user (uid 3000)"));
  struct stat file = open_folder;
  file.st_mode = S_IFREG | 0600;
  EXPECT_EQ(not_users_own(file, nullptr, made_private, me, mine), Verdict("is not a folder"));
  EXPECT_EQ(not_users_own(open_folder, nullptr, {.kind = OwnRule::Kind::plain_file}, me, mine),
            Verdict("is not a plain file"));
  struct stat link {};
  link.st_mode = S_IFLNK | 0777;
  link.st_uid = me;
  EXPECT_EQ(not_users_own(link, nullptr, {.follow_link = true}, me, mine), std::nullopt);
  EXPECT_EQ(not_users_own(link, nullptr, {.kind = OwnRule::Kind::plain_file}, me, mine),
            Verdict("is a link where a file belongs"));
  link.st_uid = 3000;
  EXPECT_EQ(not_users_own(link, &file, {.follow_link = true}, me, mine), Verdict("belongs to another user (uid 3000)"))
      << "another user's link is theirs to point anywhere";
}
