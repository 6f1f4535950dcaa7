#include "cloud/signed_request.hpp"
#include "config/keys.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace quorel;

namespace {
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
struct NoKeyEnv {
  test::ScopedEnv a{"QUOREL_DB_KEY", std::nullopt};
  test::ScopedEnv b{"QUOREL_MASTER_KEY", std::nullopt};
  test::ScopedEnv c{"QUOREL_SERVICE_KEY", std::nullopt};
  test::ScopedEnv d{"QUOREL_INITIAL_ADMIN_PASSWORD", std::nullopt};
};
}  // namespace

TEST(Keys, GeneratedOnceThenStable) {
  NoKeyEnv env;
  test::TempDir dir;
  auto first = config::load_or_create_keys(dir / "cfg");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(config::is_hex64(first->db_key));
  EXPECT_FALSE(first->service_key) << "the service key has no default";
  EXPECT_EQ(mode_of(dir / "cfg" / "keys.json"), 0600u);
  auto second = config::load_or_create_keys(dir / "cfg");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->db_key, first->db_key);
  EXPECT_EQ(second->master_key, first->master_key);
}

TEST(Keys, EnvironmentWinsAndBadValuesFailClosed) {
  NoKeyEnv env;
  test::TempDir dir;
  std::string hex(64, 'a');
  test::ScopedEnv db("QUOREL_DB_KEY", hex);
  test::ScopedEnv svc("QUOREL_SERVICE_KEY", std::string(64, '0'));
  auto k = config::load_or_create_keys(dir.path());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->db_key, hex);
  ASSERT_TRUE(k->service_key);
  EXPECT_EQ((*k->service_key)[0], 0);

  {
    test::ScopedEnv bad("QUOREL_MASTER_KEY", "abc");
    EXPECT_EQ(config::load_or_create_keys(dir.path()).error(), "QUOREL_MASTER_KEY must be 64 hexadecimal characters");
  }
}

TEST(Keys, DamagedKeyFileIsAnErrorNotReplaced) {
  NoKeyEnv env;

  test::TempDir other;
  std::ofstream(other / "keys.json") << R"({"db_key": "short"})";
  auto broken = config::load_or_create_keys(other.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("db_key in"), std::string::npos) << broken.error();
  std::ifstream kept(other / "keys.json");
  std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, R"({"db_key": "short"})");
}

TEST(Keys, InitialAdminPasswordFromEnvironmentOrPrivateFile) {
  NoKeyEnv env;
  test::TempDir dir;
  auto pw = config::initial_admin_password(dir.path());
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->password.size(), 24u);
  EXPECT_EQ(pw->file, dir / "initial-admin-password");
  EXPECT_EQ(mode_of(dir / "initial-admin-password"), 0600u);
  EXPECT_EQ(config::initial_admin_password(dir.path())->password, pw->password);
  test::ScopedEnv set("QUOREL_INITIAL_ADMIN_PASSWORD", "Gizli-123");
  EXPECT_EQ(config::initial_admin_password(dir.path())->password, "Gizli-123");
  EXPECT_FALSE(config::initial_admin_password(dir.path())->file);
}

TEST(Keys, ReadingGeneratesNothingAndHexIsReadInEitherCase) {
  NoKeyEnv env;
  test::TempDir dir;
  auto none = config::read_keys(dir / "cfg");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->db_key);
  EXPECT_FALSE(none->master_key);
  EXPECT_FALSE(std::filesystem::exists(dir / "cfg" / "keys.json")) << "reading writes nothing";

  std::string upper = "ABCDEF" + std::string(58, '1');
  test::ScopedEnv db("QUOREL_DB_KEY", upper);
  test::ScopedEnv master("QUOREL_MASTER_KEY", upper);
  auto read = config::read_keys(dir / "cfg");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->db_key, "abcdef" + std::string(58, '1'));
  EXPECT_EQ(*read->db_key_as_written, upper);
  EXPECT_EQ(*read->master_key, *config::parse_key_hex("abcdef" + std::string(58, '1')));

  // Only what is missing and asked for is generated; other members of the file stay.
  test::ScopedEnv no_db("QUOREL_DB_KEY", std::nullopt);
  test::ScopedEnv no_master("QUOREL_MASTER_KEY", std::nullopt);
  std::filesystem::create_directories(dir / "cfg");
  std::ofstream(dir / "cfg" / "keys.json") << R"({"service_key": ")" + std::string(64, '2') + R"("})";
  auto keys = config::read_keys(dir / "cfg");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(config::generate_missing_keys(*keys, true, false));
  EXPECT_TRUE(keys->db_key);
  EXPECT_FALSE(keys->master_key);
  auto again = config::read_keys(dir / "cfg");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->db_key, keys->db_key);
  EXPECT_FALSE(again->master_key);
  EXPECT_TRUE(again->service_key);
  EXPECT_EQ(config::key_location(*again, "QUOREL_DB_KEY", "db_key"),
            "QUOREL_DB_KEY or db_key in " + (dir / "cfg" / "keys.json").string());
}

// The key folder and its two files are the user's alone to write, or they are not used: another
// user's, a link (even the user's own: what its target names can change) or one the group or
// others may write to is refused in one line, and neither read_keys nor initial_admin_password
// reads or changes anything then. A file of the user's own that others may only read is made 0600
// and used. The rows with another user's files need root (only root can give a file away here).
TEST(Keys, KeyFolderOfAnotherUserOrOpenToWritesIsRefused) {
  NoKeyEnv env;
  constexpr uid_t kOther = 65534;
  const bool root = ::geteuid() == 0;
  const std::string keys_text = "{\"db_key\": \"" + std::string(64, 'e') + "\", \"master_key\": \"" +
                                std::string(64, 'f') + "\"}";
  struct Case {
    const char* name;
    mode_t folder_mode;
    std::optional<uid_t> folder_owner;
    const char* file;  // keys.json or initial-admin-password
    mode_t file_mode;
    std::optional<uid_t> file_owner;
    bool through_link;  // the file is a link of the user's own to it
    std::optional<std::string> refusal;  // after "is refused: "
    bool their_group = false;  // the folder's group is another one than the user's own
    bool folder_link = false;  // the key folder is a link of the user's own to a folder of theirs
  };
  const auto uid = [](uid_t u) { return std::to_string(u); };
  const std::vector<Case> cases = {
      {"own and private", 0700, {}, "keys.json", 0600, {}, false, std::nullopt},
      {"own, others may read", 0755, {}, "keys.json", 0644, {}, false, std::nullopt},
      {"own password file, others may read", 0700, {}, "initial-admin-password", 0644, {}, false, std::nullopt},
      {"folder open to writes", 0777, {}, "keys.json", 0600, {}, false,
       "it is open to other users' writes (mode 0777)"},
      // The user's own group is theirs (a group of one where the system makes one for each user).
      {"folder open to the own group's writes", 0770, {}, "keys.json", 0600, {}, false, std::nullopt},
      {"folder open to another group's writes", 0770, {}, "keys.json", 0600, {}, false,
       "it is open to other users' writes (mode 0770)", true},
      {"keys.json open to another group's writes", 0700, {}, "keys.json", 0660, {}, false,
       "its file keys.json is open to other users' writes (mode 0660)", true},
      {"keys.json open to writes", 0700, {}, "keys.json", 0666, {}, false,
       "its file keys.json is open to other users' writes (mode 0666)"},
      {"password file open to writes", 0700, {}, "initial-admin-password", 0622, {}, false,
       "its file initial-admin-password is open to other users' writes (mode 0622)"},
      {"their folder", 0700, kOther, "keys.json", 0600, {}, false,
       "it belongs to another user (uid " + uid(kOther) + ")"},
      {"their keys.json", 0700, {}, "keys.json", 0666, kOther, false,
       "its file keys.json belongs to another user (uid " + uid(kOther) + ")"},
      {"their password file", 0700, {}, "initial-admin-password", 0600, kOther, false,
       "its file initial-admin-password belongs to another user (uid " + uid(kOther) + ")"},
      {"own link to their keys.json", 0700, {}, "keys.json", 0600, kOther, true,
       "its file keys.json is a link where a file belongs"},
      {"own link to an own keys.json", 0700, {}, "keys.json", 0600, {}, true,
       "its file keys.json is a link where a file belongs"},
      {"own link to an own password file", 0700, {}, "initial-admin-password", 0600, {}, true,
       "its file initial-admin-password is a link where a file belongs"},
      {"the folder an own link to an own folder", 0700, {}, "keys.json", 0600, {}, false,
       "it is a link where a folder belongs", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.folder_owner || c.file_owner || c.their_group) && !root) continue;
    test::TempDir dir;
    const auto cfg = dir / "quorel";
    if (c.folder_link) {
      std::filesystem::create_directory(dir / "real");
      std::filesystem::create_directory_symlink(dir / "real", cfg);
    } else {
      std::filesystem::create_directory(cfg);
    }
    const auto file = c.through_link ? dir / "elsewhere" : cfg / c.file;
    const std::string text = std::string(c.file) == "keys.json" ? keys_text : "planted-password\n";
    std::ofstream(file) << text;
    if (c.file_owner) {
      ASSERT_EQ(::chown(file.c_str(), *c.file_owner, *c.file_owner), 0);
    } else if (c.their_group && (c.file_mode & S_IWGRP) != 0) {
      ASSERT_EQ(::chown(file.c_str(), ::geteuid(), kOther), 0);
    }
    ::chmod(file.c_str(), c.file_mode);
    if (c.through_link) std::filesystem::create_symlink(file, cfg / c.file);
    if (c.folder_owner) {
      ASSERT_EQ(::chown(cfg.c_str(), *c.folder_owner, *c.folder_owner), 0);
    } else if (c.their_group && (c.folder_mode & S_IWGRP) != 0) {
      ASSERT_EQ(::chown(cfg.c_str(), ::geteuid(), kOther), 0);
    }
    ::chmod(cfg.c_str(), c.folder_mode);
    auto read = config::read_keys(cfg);
    auto password = config::initial_admin_password(cfg);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (c.refusal) {
      const auto line = "the key folder " + cfg.string() + " is refused: " + *c.refusal;
      EXPECT_EQ(config::check_key_folder(cfg).error(), line);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), line);
      ASSERT_FALSE(password);
      EXPECT_EQ(password.error(), line);
      EXPECT_EQ(st.st_mode & 07777, c.file_mode) << "the file's mode is left as it was";
      EXPECT_EQ(mode_of(cfg), c.folder_mode & 0777);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cfg), std::filesystem::directory_iterator{}), 1)
          << "nothing was made beside it";
    } else {
      ASSERT_TRUE(read) << read.error();
      ASSERT_TRUE(password) << password.error();
      if (std::string(c.file) == "keys.json") {
        EXPECT_EQ(*read->db_key, std::string(64, 'e'));
      } else {
        EXPECT_EQ(password->password, "planted-password");
      }
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "a secret others may read is made private";
    }
  }
}

namespace {
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
std::string keys_json(char db, std::optional<char> master, char service) {
  std::string out = "{\"db_key\": \"" + std::string(64, db) + "\", ";
  if (master) out += "\"master_key\": \"" + std::string(64, *master) + "\", ";
  return out + "\"service_key\": \"" + std::string(64, service) + "\"}";
}
}  // namespace

// Another user who may change a folder above the key folder can move it away once the start has
// judged it, and put a folder of their own choosing under its name. Every reader of the start
// reads from, and every write goes to, the folder that was judged; what was put there is neither
// read nor changed.
TEST(Keys, EveryReaderAndWriterKeepsToTheFolderThatWasJudged) {
  NoKeyEnv env;
  test::TempDir dir;
  const auto cfg = dir / "quorel";
  const auto judged = dir / "judged";
  std::filesystem::create_directory(cfg);
  ::chmod(cfg.c_str(), 0700);
  std::ofstream(cfg / "keys.json") << keys_json('e', std::nullopt, '1');
  ::chmod((cfg / "keys.json").c_str(), 0600);
  auto folder = config::open_key_folder(cfg);
  ASSERT_TRUE(folder) << folder.error();

  std::filesystem::rename(cfg, judged);
  std::filesystem::create_directory(cfg);
  const std::string planted_keys = keys_json('a', 'b', '2');
  std::ofstream(cfg / "keys.json") << planted_keys;
  std::ofstream(cfg / "initial-admin-password") << "planted-password\n";

  // Each reader's answer, and the answer the judged folder holds for it afterwards.
  struct Row {
    const char* name;
    std::function<std::string()> answer;
    std::function<std::string()> judged_holds;
  };
  std::optional<config::StoredKeys> stored;
  const auto member = [&](const char* name) {
    auto j = nlohmann::json::parse(file_text(judged / "keys.json"), nullptr, false);
    return j.is_object() && j.contains(name) ? j[name].get<std::string>() : std::string("(none)");
  };
  const std::vector<Row> rows = {
      {"read_keys",
       [&] {
         auto k = config::read_keys(*folder);
         if (!k) return k.error();
         stored = std::move(*k);
         return *stored->db_key;
       },
       [&] { return member("db_key"); }},
      {"service_signing_key",
       [&] {
         auto k = cloud::service_signing_key(**folder);
         return k ? config::to_hex(k->data(), k->size()) : k.error();
       },
       [&] { return member("service_key"); }},
      {"generate_missing_keys",
       [&] {
         if (auto r = config::generate_missing_keys(*stored, true, true); !r) return r.error();
         return config::to_hex(stored->master_key->data(), stored->master_key->size());
       },
       [&] { return member("master_key"); }},
      {"initial_admin_password",
       [&] {
         auto p = config::initial_admin_password(*folder);
         return p ? p->password : p.error();
       },
       [&] {
         auto text = file_text(judged / "initial-admin-password");
         return text.substr(0, text.find('\n'));
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto answer = r.answer();
    EXPECT_EQ(answer, r.judged_holds());
    EXPECT_NE(answer, "planted-password");
  }
  EXPECT_EQ(file_text(cfg / "keys.json"), planted_keys) << "what was put in its place is left alone";
  EXPECT_EQ(file_text(cfg / "initial-admin-password"), "planted-password\n");
  EXPECT_EQ(names_in(judged), (std::vector<std::string>{"initial-admin-password", "keys.json"}));
}

// keys.json is read once: what the file says afterwards changes no answer of the start's readers,
// and the keys generated are written beside the members as they were read, so the file names the
// database key the new database was made with.
TEST(Keys, OneReadServesEveryReaderOfTheStart) {
  NoKeyEnv env;
  test::TempDir dir;
  const auto cfg = dir / "quorel";
  std::filesystem::create_directory(cfg);
  ::chmod(cfg.c_str(), 0700);
  std::ofstream(cfg / "keys.json") << keys_json('e', std::nullopt, '1');
  auto folder = config::open_key_folder(cfg);
  ASSERT_TRUE(folder) << folder.error();
  std::ofstream(cfg / "keys.json") << keys_json('a', 'b', '2');

  auto keys = config::read_keys(*folder);
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys->db_key, std::string(64, 'e'));
  EXPECT_FALSE(keys->master_key);
  auto signing = cloud::service_signing_key(**folder);
  ASSERT_TRUE(signing) << signing.error();
  EXPECT_EQ(config::to_hex(signing->data(), signing->size()), std::string(64, '1'));

  ASSERT_TRUE(config::generate_missing_keys(*keys, true, true));
  auto written = nlohmann::json::parse(file_text(cfg / "keys.json"));
  EXPECT_EQ(written["db_key"], std::string(64, 'e'));
  EXPECT_EQ(written["service_key"], std::string(64, '1'));
  EXPECT_EQ(written["master_key"], config::to_hex(keys->master_key->data(), 32));
  auto again = config::read_keys(*folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->master_key, keys->master_key) << "what was written is what the folder's readers see";
}

// The initial password is read when it is needed, from the judged folder's descriptor: a link put
// there in its place after the start's judgement is refused, not followed.
TEST(Keys, APasswordFileMadeALinkAfterTheJudgementIsRefused) {
  NoKeyEnv env;
  test::TempDir dir;
  const auto cfg = dir / "quorel";
  std::filesystem::create_directory(cfg);
  ::chmod(cfg.c_str(), 0700);
  std::ofstream(cfg / "initial-admin-password") << "own-password\n";
  auto folder = config::open_key_folder(cfg);
  ASSERT_TRUE(folder) << folder.error();
  std::ofstream(dir / "elsewhere") << "planted-password\n";
  std::filesystem::remove(cfg / "initial-admin-password");
  std::filesystem::create_symlink(dir / "elsewhere", cfg / "initial-admin-password");
  auto password = config::initial_admin_password(*folder);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error(),
            "the key folder " + cfg.string() + " is refused: its file initial-admin-password is a link where a file belongs");
}

// The first start's keys.json is written whole through the one writer: no fixed temporary name
// (a file of the user's called keys.json.tmp stays as it was), nothing left beside it, the folder
// made or kept the user's alone.
TEST(Keys, TheGeneratedKeyFileIsWrittenWholeAndLeavesNothingBeside) {
  NoKeyEnv env;
  struct Case {
    const char* name;
    bool folder_exists;
    mode_t folder_mode;
    bool own_tmp_file;  // the user keeps a file named keys.json.tmp there
  };
  const Case cases[] = {
      {"no folder yet", false, 0, false},
      {"a private folder", true, 0700, false},
      {"a folder others may read", true, 0755, false},
      {"a folder holding keys.json.tmp", true, 0700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto cfg = dir / "config" / "quorel";
    std::vector<std::string> expected = {"keys.json"};
    if (c.folder_exists) {
      std::filesystem::create_directories(cfg);
      ::chmod(cfg.c_str(), c.folder_mode);
    }
    if (c.own_tmp_file) {
      std::ofstream(cfg / "keys.json.tmp") << "the user's own notes\n";
      expected.insert(expected.begin(), "keys.json.tmp");
      std::sort(expected.begin(), expected.end());
    }
    auto keys = config::load_or_create_keys(cfg);
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(names_in(cfg), expected);
    EXPECT_EQ(mode_of(cfg), 0700u);
    EXPECT_EQ(mode_of(cfg / "keys.json"), 0600u);
    auto written = nlohmann::json::parse(file_text(cfg / "keys.json"), nullptr, false);
    ASSERT_TRUE(written.is_object()) << file_text(cfg / "keys.json");
    EXPECT_EQ(written["db_key"], keys->db_key);
    EXPECT_EQ(written["master_key"], config::to_hex(keys->master_key.data(), 32));
    if (c.own_tmp_file) EXPECT_EQ(file_text(cfg / "keys.json.tmp"), "the user's own notes\n");
  }
}
