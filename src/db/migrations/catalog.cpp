#include "db/migrations/catalog.hpp"

#include "config/keys.hpp"
#include "db/migrations/scripts.hpp"
#include "db/recompute_owed.hpp"
#include "util/utf8.hpp"

#include <openssl/evp.h>

#include <array>

namespace quorel::db::migrations {

namespace {

// Migration 9's rewrite, done in batches in place of its script: the script held every distinct
// text of the store not of the one form's length in memory (every text with a fraction among them,
// in the one form or not) and rewrote it in one transaction. The batches apply the same rule, text
// by text, so the script would find nothing left to change.
std::expected<void, std::string> rewrite_in_one_form(Connection& conn) {
  auto r = rewrite_times_in_one_form(conn);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

const std::vector<MigrationEntry>& all() {
  static const std::vector<MigrationEntry> catalog = {
      {"initial schema (baseline, frozen 2026-09-01)", scripts::v001_initial_schema, 1},
      {"contact phone field enabled by default", scripts::v002_contact_phone_default_on, 2},
      {"services (student service preference + plan service)", scripts::v003_services, 3},
      {"service notes on individuals and plan students", scripts::v004_service_notes, 4},
      {"return (drop-off) service on individuals and plan students", scripts::v005_return_service, 5},
      {"screens.kind CHECK accepts service_tracking (table rebuild)", scripts::v006_screens_service_tracking, 6},
      {"app_settings.zuv_auto_repoint (LAN re-pointing needs confirmation by default)", scripts::v007_zuv_auto_repoint, 7},
      {"activity and computed lesson times written at +03:00", scripts::v008_times_at_local_offset, 8},
      {"activity and lesson times in the one stored form", scripts::v009_times_in_one_form, 9, rewrite_in_one_form, true},
      {"indexes of the activity and lesson times in another form", scripts::v010_times_in_another_form_indexed, 10,
       nullptr, false, 11},
      {"indexes of the activity and lesson times not in the one form", scripts::v011_times_not_in_one_form_indexed, 11},
  };
  return catalog;
}

std::optional<SqlToken> next_sql_token(SqlCursor& cursor) {
  const std::string_view s = cursor.sql;
  const std::size_t start = cursor.pos;
  if (start >= s.size()) return std::nullopt;
  auto take = [&](SqlTokenKind kind, std::size_t end) {
    cursor.pos = end;
    return SqlToken{kind, s.substr(start, end - start)};
  };
  auto starts_pair = [&](std::size_t at, std::string_view pair) { return s.substr(at, 2) == pair; };

  const char c = s[start];
  if (c == ';') return take(SqlTokenKind::Semicolon, start + 1);
  if (starts_pair(start, "--")) {
    auto nl = s.find('\n', start + 2);
    return take(SqlTokenKind::Comment, nl == std::string_view::npos ? s.size() : nl + 1);
  }
  if (starts_pair(start, "/*")) {
    auto close = s.find("*/", start + 2);
    return take(SqlTokenKind::Comment, close == std::string_view::npos ? s.size() : close + 2);
  }
  if (c == '\'') {
    std::size_t at = start + 1;
    while (true) {
      auto q = s.find('\'', at);
      if (q == std::string_view::npos) return take(SqlTokenKind::Literal, s.size());
      if (q + 1 < s.size() && s[q + 1] == '\'') {
        at = q + 2;
        continue;
      }
      return take(SqlTokenKind::Literal, q + 1);
    }
  }
  std::size_t end = start;
  while (end < s.size()) {
    char d = s[end];
    if (d == '\'' || d == ';' || starts_pair(end, "--") || starts_pair(end, "/*")) break;
    ++end;
  }
  return take(SqlTokenKind::Text, end);
}

namespace {

using util::decode_utf8;
using util::is_white_space;
using util::trim_white_space;

// A letter, digit or "_" of any script.
bool is_word_char(char32_t c) { return c == U'_' || util::is_letter_or_digit(c); }

// The last character of a UTF-8 text (the text is built from whole characters).
char32_t last_char(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0) --i;
  return decode_utf8(s, i);
}

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view sql) {
  std::vector<std::string> out;
  std::string current;
  auto finish = [&] {
    auto t = trim_white_space(current);
    if (!t.empty()) out.emplace_back(t);
    current.clear();
  };
  SqlCursor cur{sql};
  while (auto tok = next_sql_token(cur)) {
    switch (tok->kind) {
      case SqlTokenKind::Text:
      case SqlTokenKind::Literal: current += tok->text; break;
      case SqlTokenKind::Comment: current += ' '; break;
      case SqlTokenKind::Semicolon: finish(); break;
    }
  }
  finish();
  return out;
}

void push_char_with_word_gap(std::string& out, char32_t c, std::string_view bytes, bool& pending) {
  if (pending && is_word_char(c) && !out.empty() && is_word_char(last_char(out))) out += ' ';
  pending = false;
  out += bytes;
}

std::string normalize_sql_for_checksum(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool pending_blank = false;
  auto emit = [&](std::string_view ch, char32_t c) { push_char_with_word_gap(out, c, ch, pending_blank); };
  SqlCursor cur{sql};
  while (auto tok = next_sql_token(cur)) {
    switch (tok->kind) {
      case SqlTokenKind::Text: {
        std::size_t i = 0;
        while (i < tok->text.size()) {
          std::size_t at = i;
          char32_t c = decode_utf8(tok->text, i);
          if (is_white_space(c)) {
            pending_blank = true;
          } else {
            emit(tok->text.substr(at, i - at), c);
          }
        }
        break;
      }
      case SqlTokenKind::Literal:
        pending_blank = false;
        out += tok->text;
        break;
      case SqlTokenKind::Comment: pending_blank = true; break;
      case SqlTokenKind::Semicolon: emit(";", U';'); break;
    }
  }
  return out;
}

std::string migration_checksum(std::string_view sql) {
  const std::string canonical = normalize_sql_for_checksum(sql);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(canonical.data(), canonical.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return config::to_hex(digest.data(), len);
}

}  // namespace quorel::db::migrations
