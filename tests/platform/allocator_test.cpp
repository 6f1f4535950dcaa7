// Every program built without a sanitizer allocates through jemalloc with the settings of
// platform/allocator_conf.cpp (linked through the core, as the program is); a sanitizer build
// keeps the sanitizer's allocator.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUOREL_TEST_SANITIZED 1
#endif
#endif

namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

template <class T>
T allocator_setting(Mallctl mallctl, const char* name) {
  T value{};
  std::size_t length = sizeof value;
  EXPECT_EQ(mallctl(name, &value, &length, nullptr, 0), 0) << name;
  return value;
}

TEST(Allocator, JemallocWithTheProgramsSettings) {
#ifdef QUOREL_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer build keeps the sanitizer's allocator";
#else
  // malloc itself, as every call of the program resolves it.
  void* (*malloc_fn)(std::size_t) = &::malloc;
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(malloc_fn), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string_view(info.dli_fname).find("libjemalloc"), std::string_view::npos) << info.dli_fname;

  auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
  ASSERT_NE(mallctl, nullptr) << "jemalloc is not linked";
  // The settings were read (a misspelt one is ignored with only a line on stderr).
  EXPECT_EQ(allocator_setting<unsigned>(mallctl, "opt.narenas"), 2u);
  EXPECT_TRUE(allocator_setting<bool>(mallctl, "opt.background_thread"));
  EXPECT_EQ(allocator_setting<std::size_t>(mallctl, "opt.max_background_threads"), 1u);
  EXPECT_EQ(allocator_setting<ssize_t>(mallctl, "opt.dirty_decay_ms"), 1000);
  EXPECT_EQ(allocator_setting<ssize_t>(mallctl, "opt.muzzy_decay_ms"), 0);
#endif
}

}  // namespace
