#include "support/test_support.hpp"

#include "accounts/users.hpp"

#include <fstream>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace quorel::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / ("quorel-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  if (const char* v = std::getenv("TZ")) old_ = v;
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    ::setenv("TZ", old_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

PrivateLoop::~PrivateLoop() {
  if (runtime::wait_for_blocking_calls_of(*this, scaled(std::chrono::minutes(1)))) return;
  std::fprintf(stderr, "a blocking call started on a test's own loop did not end\n");
  std::abort();
}

void run_async(boost::asio::awaitable<void> task, std::chrono::milliseconds limit) {
  PrivateLoop ctx;
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  ctx.run_for(scaled(limit));
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("coroutine did not complete in time");
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedPasswordRounds::ScopedPasswordRounds(std::uint32_t rounds) : old_(accounts::password_rounds()) {
  accounts::set_password_rounds(rounds);
}

ScopedPasswordRounds::~ScopedPasswordRounds() { accounts::set_password_rounds(old_); }

}  // namespace quorel::test
