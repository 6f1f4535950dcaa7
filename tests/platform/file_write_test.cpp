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
}  // namespace

TEST(FileWrite, ReplacesWholeOrLeavesTheOldFile) {
  struct Case {
    const char* name;
    const char* file;                       // the name written
    std::optional<std::string> old;         // what is there before ("<folder>": a folder)
    mode_t mode;
    std::optional<int> error;               // none: written
    std::vector<std::string> after;         // the folder's names afterwards
  };
  const std::string big(300000, 'x');  // more than one write of a pipe's or a page's size
  const Case cases[] = {
      {"a new file", "keys.json", std::nullopt, 0600, std::nullopt, {"keys.json"}},
      {"an old file replaced", "keys.json", "old", 0600, std::nullopt, {"keys.json"}},
      {"the mode asked for, wider than the mask", "export.xlsx", "old", 0644, std::nullopt, {"export.xlsx"}},
      {"a name with a slash", "sub/keys.json", std::nullopt, 0600, EINVAL, {}},
      {"a folder where the file would go", "keys.json", "<folder>", 0600, EISDIR, {"keys.json"}},
  };
  const mode_t saved_mask = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.old == "<folder>") {
      std::filesystem::create_directory(dir / c.file);
    } else if (c.old) {
      std::ofstream(dir / c.file) << *c.old;
    }
    util::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    auto r = platform::replace_file_at(folder.get(), c.file, big, c.mode);
    EXPECT_EQ(names_in(dir.path()), c.after) << "nothing of the write is left beside it";
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      if (c.old && c.old != "<folder>") EXPECT_EQ(file_text(dir / c.file), *c.old);
      continue;
    }
    ASSERT_TRUE(r) << std::strerror(r.error());
    EXPECT_EQ(file_text(dir / c.file), big);
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ::umask(saved_mask);
}
