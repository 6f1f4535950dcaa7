// Helpers shared by the tests: temporary folders, running coroutines to completion.
#pragma once

#include "runtime/runtime.hpp"
#include "support/time_scale.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorel::test {

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets TZ and makes the C library read it now; the old zone comes back, read again, at the end.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();

 private:
  std::optional<std::string> old_;
};

// The work factor of new password hashes for the life of the object; the old one comes back at
// the end. Fixtures that create and sign in accounts take kCheapPasswordRounds: at 600,000 rounds
// their hashes were most of those programs' run time. It stays above the 1,000 rounds the tests use for
// an older hash, so those are still upgraded; Passwords.NewHashesUseTheModernWorkFactor keeps the
// product's own factor.
inline constexpr std::uint32_t kCheapPasswordRounds = 10'000;
class ScopedPasswordRounds {
 public:
  explicit ScopedPasswordRounds(std::uint32_t rounds = kCheapPasswordRounds);
  ~ScopedPasswordRounds();
  ScopedPasswordRounds(const ScopedPasswordRounds&) = delete;
  ScopedPasswordRounds& operator=(const ScopedPasswordRounds&) = delete;

 private:
  std::uint32_t old_;
};

// An io_context of a test's own. It goes only once no blocking call started on it is still handing
// its result back from the pool's thread (that thread would touch a freed loop); a call that has
// not ended within a minute (scaled) ends the test program instead.
class PrivateLoop : public boost::asio::io_context {
 public:
  PrivateLoop() = default;
  ~PrivateLoop();
  PrivateLoop(const PrivateLoop&) = delete;
  PrivateLoop& operator=(const PrivateLoop&) = delete;
};

// Runs the coroutine on a private io_context until it completes; throws what it threw, and
// fails when it has not completed within `limit` (scaled).
template <class T>
T run_async(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  PrivateLoop ctx;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) result.emplace(std::move(v));
  });
  ctx.run_for(scaled(limit));
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("coroutine did not complete in time");
  return std::move(*result);
}

void run_async(boost::asio::awaitable<void> task, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Polls until pred holds or the limit (scaled) passes; answers the last value of pred.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorel::test
