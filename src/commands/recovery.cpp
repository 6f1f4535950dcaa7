#include "commands/recovery.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "commands/setup.hpp"
#include "core/app.hpp"

#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "accounts/records.hpp"
#include "accounts/recovery.hpp"
#include "accounts/users.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorel::commands {

const std::string_view kNoRecoveryKey =
    "recovery_unavailable: no recovery key is configured (set QUOREL_SERVICE_KEY or \"service_key\" in keys.json)";

namespace {

const std::string& recovery_target() {
  static const std::string t = log::target("recovery_reset");
  return t;
}

// A version-4 UUID in its lower-case hyphenated form, from the system's random source.
std::string random_grant() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  auto hex = config::to_hex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void record(const core::AppState& state, std::string_view event, nlohmann::json data) {
  log::info(recovery_target(), event);
  core::record_local_audit(state, event, std::move(data));
}

enum class Gate { locked, rejected, granted };

}  // namespace

RecoveryKeySource configured_recovery_key() {
  return []() -> std::expected<config::Key32, std::string> {
    // The service key as the start read it from the key folder, the one that signs the worker
    // requests: the folder is not read again for it.
    auto key = setup_context().signing_key;
    if (!key) return std::unexpected(std::string(kNoRecoveryKey));
    return *key;
  };
}

std::expected<std::shared_ptr<db::Pool>, std::string> recovery_db_pool(const core::AppState& state) {
  auto pool = core::held_pool(state);
  if (!pool) return std::unexpected(pool.error());
  return std::move(*pool);
}

std::expected<std::string, std::string> installation_identifier(const core::AppState& state) {
  static constexpr char kLabel[] = "quorel recovery installation identifier v1";
  auto key = state.master_key->get();
  if (!key) return std::unexpected(std::string("no_master_key"));
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()), reinterpret_cast<const unsigned char*>(kLabel),
            sizeof kLabel - 1, out.data(), &len)) {
    return std::unexpected(std::string("installation identifier: HMAC-SHA256 unavailable"));
  }
  return config::to_hex(out.data(), out.size());
}

std::optional<std::uint32_t> parse_recovery_code(std::string_view typed) {
  auto s = util::trim_white_space(typed);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

runtime::awaitable<std::expected<std::string, std::string>> recovery_install_code(const core::AppState& state) {
  using Answer = std::expected<std::string, std::string>;
  auto pool = recovery_db_pool(state);
  if (!pool) co_return Answer(std::unexpected(pool.error()));
  auto id = installation_identifier(state);
  if (!id) co_return Answer(std::unexpected(id.error()));
  co_return accounts::recovery_install_code_text(*id);
}

runtime::awaitable<std::expected<accounts::RecoveryGrant, std::string>> recovery_verify_code(
    const core::AppState& state, std::shared_ptr<runtime::Clock> clock, std::string code, RecoveryKeySource key_source) {
  using Answer = std::expected<accounts::RecoveryGrant, std::string>;
  auto pool = recovery_db_pool(state);
  if (!pool) co_return Answer(std::unexpected(pool.error()));
  auto id = installation_identifier(state);
  if (!id) co_return Answer(std::unexpected(id.error()));
  auto install_code = accounts::recovery_install_code_text(*id);

  // What is no number is refused before the lock and the count are looked at.
  auto number = parse_recovery_code(code);
  if (!number) co_return Answer(std::unexpected(std::string("invalid_code")));

  auto key = co_await runtime::spawn_blocking(std::ref(key_source));
  if (!key) {
    log::warn(recovery_target(), "recovery code check without a recovery key", {{"error", key.error()}});
    co_return Answer(std::unexpected(key.error()));
  }
  auto matching = accounts::recovery_matching_steps(*key, install_code, *number, core::unix_secs(clock->system_now()));

  auto now = clock->steady_now();
  std::string grant = matching.empty() ? std::string() : random_grant();
  auto gate = state.recovery_limiter->write([&](std::optional<core::RecoveryLimiter>& slot) {
    if (!slot) slot.emplace();
    auto& limiter = *slot;
    if (limiter.lockout_until) {
      if (now < *limiter.lockout_until) return Gate::locked;
      limiter.lockout_until.reset();
    }
    // A code already accepted once is refused like a wrong one, so one read out or overheard
    // cannot open a second reset while it is still within its steps.
    std::optional<std::int64_t> step;
    for (auto s : matching) {
      if (!limiter.last_accepted_step || s > *limiter.last_accepted_step) {
        step = s;
        break;
      }
    }
    if (!step) {
      if (++limiter.failed_attempts >= kRecoveryFailuresBeforeLock) {
        limiter.lockout_until = now + kRecoveryLockTime;
        limiter.failed_attempts = 0;
      }
      return Gate::rejected;
    }
    limiter.failed_attempts = 0;
    limiter.last_accepted_step = step;
    core::store_reset_ticket(limiter.pending_ticket, grant, now);
    return Gate::granted;
  });
  if (gate == Gate::locked) {
    record(state, "recovery.rate_limited", nlohmann::json::object());
    co_return Answer(std::unexpected(std::string("rate_limited")));
  }
  if (gate == Gate::rejected) {
    record(state, "recovery.code_rejected", nlohmann::json::object());
    co_return Answer(std::unexpected(std::string("invalid_code")));
  }

  auto p = *pool;
  auto list = [&] { return accounts::list_users(*p); };
  auto users = co_await runtime::spawn_blocking(std::ref(list));
  if (!users) co_return Answer(std::unexpected(accounts::local_user_error_text(users.error())));

  accounts::RecoveryGrant answer;
  answer.grant = std::move(grant);
  answer.users.reserve(users->size());
  for (auto& u : *users) {
    accounts::RecoveryUser ru;
    ru.id = u.id;
    ru.username = std::move(u.username);
    ru.display_name = std::move(u.display_name);
    answer.users.push_back(std::move(ru));
  }
  record(state, "recovery.code_verified", nlohmann::json::object());
  co_return answer;
}

runtime::awaitable<std::expected<void, std::string>> recovery_reset_password(const core::AppState& state,
                                                                            std::shared_ptr<runtime::Clock> clock,
                                                                            std::string grant, std::int64_t user_id,
                                                                            std::string new_password) {
  using Answer = std::expected<void, std::string>;
  if (new_password.empty()) co_return Answer(std::unexpected(std::string("empty_password")));
  auto pool = recovery_db_pool(state);
  if (!pool) co_return Answer(std::unexpected(pool.error()));

  // Matched and cleared under the one lock, so a grant cannot be spent twice.
  auto now = clock->steady_now();
  auto refusal = state.recovery_limiter->write([&](std::optional<core::RecoveryLimiter>& slot) -> std::optional<std::string> {
    if (!slot || !slot->pending_ticket || !same_text(slot->pending_ticket->ticket, grant)) {
      return std::string("invalid_grant");
    }
    auto expires_at = slot->pending_ticket->expires_at;
    slot->pending_ticket.reset();
    if (!(now < expires_at)) return std::string("expired_grant");
    return std::nullopt;
  });
  if (refusal) co_return Answer(std::unexpected(std::move(*refusal)));

  auto p = *pool;
  auto set = [&] { return accounts::reset_user_password(*p, user_id, new_password); };
  auto done = co_await runtime::spawn_blocking(std::ref(set));
  if (!done) co_return Answer(std::unexpected(accounts::local_user_error_text(done.error())));
  record(state, "recovery.password_reset", nlohmann::json{{"user_id", user_id}});
  co_return Answer();
}

namespace {

template <class T>
Outcome<T> recovery_outcome(std::expected<T, std::string> done) {
  if (!done) return std::unexpected(CommandError(std::move(done.error())));
  if constexpr (std::is_void_v<T>) {
    return Outcome<void>{};
  } else {
    return std::move(*done);
  }
}

runtime::awaitable<Outcome<std::string>> answer_install_code(core::AppHandle app, NoArgs) {
  auto task = recovery_install_code(*app.state);
  co_return recovery_outcome(co_await std::move(task));
}

runtime::awaitable<Outcome<accounts::RecoveryGrant>> answer_verify_code(core::AppHandle app,
                                                                        accounts::RecoveryVerifyCodeBody body) {
  // The support code is made on the support staff's clock, the real one: it is checked against the
  // machine's, whatever hour the program's own clock was started at.
  auto task = recovery_verify_code(*app.state, runtime::system_clock(), std::move(body.code), configured_recovery_key());
  co_return recovery_outcome(co_await std::move(task));
}

runtime::awaitable<Outcome<void>> answer_reset_password(core::AppHandle app, accounts::RecoveryResetPasswordBody body) {
  auto clock = app.clock ? app.clock : runtime::system_clock();
  auto task = recovery_reset_password(*app.state, std::move(clock), std::move(body.grant), body.user_id,
                                      std::move(body.new_password));
  co_return recovery_outcome(co_await std::move(task));
}

constexpr CommandEntry kRecoveryCommands[] = {
    declared<RecoveryInstallCode, answer_install_code>(),
    declared<RecoveryVerifyCode, answer_verify_code>(),
    declared<RecoveryResetPassword, answer_reset_password>(),
};

}  // namespace

std::span<const CommandEntry> recovery_commands() { return kRecoveryCommands; }

}  // namespace quorel::commands
