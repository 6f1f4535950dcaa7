#include "audit/writer.hpp"

#include "db/secrets.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "util/base64.hpp"
#include "util/calendar.hpp"
#include "util/fd.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorel::audit {

namespace {

const std::string& audit_target() {
  static const std::string t = log::target("audit::writer");
  return t;
}

// Writes the whole text; the error text of the failing write.
std::expected<void, std::string> write_all(const util::Fd& fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<util::Fd, std::string> open_for_append(const std::filesystem::path& path) {
  // Only the user may read the sealed log: 0600, like every other file of the data folder.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return util::Fd(fd);
}

std::string month_text(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  return util::month_text(day.year() / day.month());
}

}  // namespace

std::string AuditError::to_string() const {
  switch (kind) {
    case Kind::io: return "io: " + detail;
    case Kind::encrypt: return "encrypt: " + detail;
    case Kind::decrypt: return "decrypt: " + detail;
    case Kind::decode: return "decode: " + detail;
    case Kind::json: return "json: " + detail;
  }
  return detail;
}

std::string audit_timestamp(std::chrono::system_clock::time_point t) {
  return util::rfc3339_utc(std::chrono::floor<std::chrono::nanoseconds>(t));
}

std::expected<std::string, AuditError> audit_plain_form(const AuditEntry& e) {
  using J = nlohmann::json;
  try {
    std::string out = "{\"ts\":" + J(e.ts).dump();
    out += ",\"actor_id\":" + (e.actor_id ? J(*e.actor_id).dump() : "null");
    out += ",\"actor_username\":" + (e.actor_username ? J(*e.actor_username).dump() : "null");
    out += ",\"event\":" + J(e.event).dump();
    out += ",\"data\":" + e.data.dump() + "}";
    return out;
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(AuditError{AuditError::Kind::json, ex.what()});
  }
}

std::expected<std::string, AuditError> seal_audit_line(const config::Key32& key, const AuditEntry& entry) {
  auto plain = audit_plain_form(entry);
  if (!plain) return std::unexpected(plain.error());
  auto sealed = db::encrypt_secret(key, *plain);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!sealed) return std::unexpected(AuditError{AuditError::Kind::encrypt, sealed.error().detail});
  std::vector<std::uint8_t> packed = std::move(sealed->nonce);
  packed.insert(packed.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return util::base64_encode(packed);
}

std::string audit_file_name(std::chrono::system_clock::time_point t) { return "audit-" + month_text(t) + ".log"; }

runtime::Sender<AuditEntry> spawn_audit_writer(boost::asio::any_io_executor executor, std::filesystem::path dir,
                                               const config::Key32& master_key, std::shared_ptr<runtime::Clock> clock) {
  auto [tx, rx] = runtime::unbounded_channel<AuditEntry>();
  runtime::spawn(executor, audit_writer_task(std::move(dir), std::move(rx), master_key, std::move(clock)));
  return tx;
}

runtime::awaitable<void> audit_writer_task(std::filesystem::path dir, runtime::Receiver<AuditEntry> rx,
                                           config::Key32 key, std::shared_ptr<runtime::Clock> clock) {
  auto create = [&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::warn(audit_target(), "audit dir create failed: " + ec.message());
  };
  co_await runtime::spawn_blocking(std::ref(create));

  util::Fd file;
  std::string month;
  while (true) {
    auto entry = co_await rx.recv();
    if (!entry) break;
    // The file follows the UTC month at the moment the entry is handled, not the entry's stamp.
    const auto now = clock->system_now();
    auto append = [&] {
      if (month_text(now) != month || !file) {
        const auto path = dir / audit_file_name(now);
        auto opened = open_for_append(path);
        if (!opened) {
          log::warn(audit_target(), "audit file open failed (" + path.string() + "): " + opened.error());
          return;
        }
        file = std::move(*opened);  // the previous month's file closes only now
        month = month_text(now);
      }
      auto line = seal_audit_line(key, *entry);
      if (!line) {
        log::warn(audit_target(), "audit encrypt failed: " + line.error().to_string());
        return;
      }
      *line += '\n';
      if (auto w = write_all(file, *line); !w) log::warn(audit_target(), "audit write failed: " + w.error());
    };
    co_await runtime::spawn_blocking(std::ref(append));
  }
  file.reset();
  OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace quorel::audit
