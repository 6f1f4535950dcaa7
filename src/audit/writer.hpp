// The audit log: one writer task receives every AuditEntry from its channel, seals it with the
// master key (AES-256-GCM) and appends it as one base64 line to the file of the current UTC month
// in the audit folder ("audit-YYYY-MM.log").
#pragma once

#include "audit/entry.hpp"
#include "config/keys.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"

#include "runtime/awaitable.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quorel::audit {

struct AuditError {
  enum class Kind { io, encrypt, decrypt, decode, json };
  Kind kind;
  std::string detail;
  // "io: …", "encrypt: …", "decrypt: …", "decode: …", "json: …"
  std::string to_string() const;
};

// UTC, "%Y-%m-%dT%H:%M:%S", a fraction of 3, 6 or 9 digits only when not zero, then "+00:00".
std::string audit_timestamp(std::chrono::system_clock::time_point t);

// The compact JSON object {"ts","actor_id","actor_username","event","data"} in that order.
std::expected<std::string, AuditError> audit_plain_form(const AuditEntry& entry);

// base64(nonce(12) ‖ ciphertext ‖ tag(16)) of the plain form, without line feed; a fresh nonce
// for every line.
std::expected<std::string, AuditError> seal_audit_line(const config::Key32& key, const AuditEntry& entry);

// "audit-" + "%Y-%m" of the moment in UTC + ".log".
std::string audit_file_name(std::chrono::system_clock::time_point t);

// Creates the channel, spawns the writer on `executor` and answers the sending end. The writer
// ends when every sender is gone.
runtime::Sender<AuditEntry> spawn_audit_writer(boost::asio::any_io_executor executor, std::filesystem::path dir,
                                               const config::Key32& master_key,
                                               std::shared_ptr<runtime::Clock> clock = runtime::system_clock());

runtime::awaitable<void> audit_writer_task(std::filesystem::path dir, runtime::Receiver<AuditEntry> rx,
                                           config::Key32 key, std::shared_ptr<runtime::Clock> clock);

}  // namespace quorel::audit
