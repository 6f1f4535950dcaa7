// The one writer of whole files, on real folders: the file is replaced whole and exactly as asked,
// or left as it was; nothing of the write is left beside it either way.
#include "platform/file_write.hpp"
#include "support/test_support.hpp"
#include "util/fd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quorel;
using namespace std::string_literals;

namespace {
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
void spill(const std::filesystem::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}
util::Fd open_folder(const std::filesystem::path& dir) {
  return util::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
}  // namespace

TEST(FileWrite, ReplacesWholeOrLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string file;                       // the name written
    std::optional<std::string> old;         // what is there before ("<folder>": a folder)
    mode_t mode;
    std::optional<int> error;               // none: written
    std::vector<std::string> after;         // the folder's names afterwards
    std::string old_at = {};                // where the old file is, when not at `file`
  };
  const std::string big(300000, 'x');  // more than one write of a pipe's or a page's size
  const Case cases[] = {
      {"a new file", "keys.json", std::nullopt, 0600, std::nullopt, {"keys.json"}},
      {"an old file replaced", "keys.json", "old", 0600, std::nullopt, {"keys.json"}},
      {"the mode asked for, wider than the mask", "export.xlsx", "old", 0644, std::nullopt, {"export.xlsx"}},
      {"a name with a slash", "sub/keys.json", std::nullopt, 0600, EINVAL, {}},
      {"a folder where the file would go", "keys.json", "<folder>", 0600, EISDIR, {"keys.json"}},
      // Read up to its NUL, the name would be keep.xlsx's.
      {"a NUL in the name", "keep.xlsx\0.txt"s, "old", 0600, EINVAL, {"keep.xlsx"}, "keep.xlsx"},
  };
  const mode_t saved_mask = ::umask(077);
  {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      test::TempDir dir;
      const auto old_at = dir / (c.old_at.empty() ? c.file : c.old_at);
      if (c.old == "<folder>") {
        std::filesystem::create_directory(old_at);
      } else if (c.old) {
        spill(old_at, *c.old);
      }
      auto folder = open_folder(dir.path());
      ASSERT_TRUE(folder);
      auto r = platform::replace_file_at(folder.get(), c.file, big, c.mode);
      EXPECT_EQ(names_in(dir.path()), c.after) << "nothing of the write is left beside it";
      if (c.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *c.error);
        if (c.old && c.old != "<folder>") {
          EXPECT_EQ(file_text(old_at), *c.old);
        }
        continue;
      }
      ASSERT_TRUE(r) << std::strerror(r.error());
      EXPECT_EQ(file_text(dir / c.file), big);
      EXPECT_EQ(mode_of(dir / c.file), c.mode);
    }
  }
  ::umask(saved_mask);
}

// The path's own door asks the same before it opens the folder: a NUL in the folder's part would
// have it open the folder before the NUL and write there.
TEST(FileWrite, APathHoldingANulIsRefusedBeforeAnythingIsOpened) {
  struct Case {
    const char* name;
    std::string path;  // below the test's folder
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a NUL in the name", "keep.xlsx\0.txt"s, "Invalid argument"},
      {"a NUL in the folder's part", "sub\0/elsewhere/keep.xlsx"s, "Invalid argument"},
      {"an ordinary name", "sub/keep.xlsx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    spill(dir / "keep.xlsx", "old");
    const auto path = dir.path().string() + "/" + c.path;
    auto r = platform::write_private_file(path, "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.xlsx", "sub"}));
    EXPECT_EQ(file_text(dir / "keep.xlsx"), "old");
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "cannot write " + path + ": " + *c.refusal);
      EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{});
      EXPECT_EQ(platform::replace_file(path, "new", 0600).error(), EINVAL);
      EXPECT_EQ(platform::check_writable_name(path).error(), EINVAL);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(file_text(dir / "sub" / "keep.xlsx"), "new");
      EXPECT_EQ(mode_of(dir / "sub" / "keep.xlsx"), 0600u);
    }
  }
}
