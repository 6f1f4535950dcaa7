#include "merge/evidence.hpp"

#include "db/queries/row.hpp"
#include "util/name_key.hpp"
#include "util/utf8.hpp"

#include <openssl/evp.h>

#include <array>

namespace quorel::merge {

const char* const kMergePersonColumns =
    "uuid, source, full_name, full_name_plain, full_name_masked_override, identity_number, "
    "identity_number_plain, identity_number_masked_override, individual_type, deleted_at, "
    "merged_into_uuid, visible_weekdays, show_in_planning, sort_order";

namespace {

// Adds a decoded column to the person; after the first column that does not decode, nothing.
struct Taker {
  std::string error;
  template <class Got, class T>
  void operator()(Got got, T& into) {
    if (!error.empty()) return;
    if (!got) {
      error = got.error();
      return;
    }
    into = std::move(*got);
  }
};

void take_identity(const db::RowReader& r, MergePerson& p, Taker& take) {
  take(r.get<std::string>("uuid"), p.uuid);
  take(r.get<std::string>("source"), p.source);
  take(r.get<std::string>("full_name"), p.full_name);
  take(r.get<std::optional<std::string>>("full_name_plain"), p.full_name_plain);
  take(r.get<std::optional<std::string>>("full_name_masked_override"), p.full_name_masked_override);
  take(r.get<std::optional<std::string>>("identity_number"), p.identity_number);
  take(r.get<std::optional<std::string>>("identity_number_plain"), p.identity_number_plain);
  take(r.get<std::optional<std::string>>("identity_number_masked_override"), p.identity_number_masked_override);
  take(r.get<std::optional<std::int32_t>>("individual_type"), p.individual_type);
  take(r.get<std::optional<util::UtcStamp>>("deleted_at"), p.deleted_at);
}

}  // namespace

db::Result<MergePerson> decode_person_identity(const db::Statement& row, db::ColumnCache* columns) {
  db::RowReader r(row, columns);
  MergePerson p;
  Taker take;
  take_identity(r, p, take);
  if (!take.error.empty()) return std::unexpected(std::move(take.error));
  return p;
}

db::Result<MergePerson> decode_merge_person(const db::Statement& row, db::ColumnCache* columns) {
  db::RowReader r(row, columns);
  MergePerson p;
  Taker take;
  take_identity(r, p, take);
  take(r.get<std::optional<std::string>>("merged_into_uuid"), p.merged_into_uuid);
  take(r.get<std::int32_t>("visible_weekdays"), p.visible_weekdays);
  take(r.get<bool>("show_in_planning"), p.show_in_planning);
  take(r.get<std::optional<std::int64_t>>("sort_order"), p.sort_order);
  if (!take.error.empty()) return std::unexpected(std::move(take.error));
  return p;
}

namespace {

constexpr std::array<std::string_view, 4> kEvidenceTexts{"plain_tc_exact", "masked_tc_and_name", "masked_name_only",
                                                         "role_conflict"};

// The Turkish letters that fold to a plain Latin letter, whatever their case.
char32_t turkish_base(char32_t c) {
  switch (c) {
    case U'Ç': case U'ç': return U'c';
    case U'Ğ': case U'ğ': return U'g';
    case U'I': case U'İ': case U'ı': return U'i';
    case U'Ö': case U'ö': return U'o';
    case U'Ş': case U'ş': return U's';
    case U'Ü': case U'ü': return U'u';
    default: return 0;
  }
}

std::u32string normalize_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  std::string one;
  while (i < text.size()) {
    const char32_t c = util::decode_utf8(text, i);
    if (util::is_white_space(c)) continue;
    if (char32_t base = turkish_base(c)) {
      out.push_back(base);
    } else if (c == U'*') {
      out.push_back(c);
    } else if (c < 0x80) {
      out.push_back((c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c);
    } else {
      one.clear();
      util::append_utf8(one, c);
      const std::string lower = util::unicode_lower(one);
      std::size_t k = 0;
      while (k < lower.size()) out.push_back(util::decode_utf8(lower, k));
    }
  }
  return out;
}

bool masked_chars_match(const std::u32string& masked, std::size_t masked_known, const std::u32string& clear,
                        std::size_t min_known) {
  if (masked.empty() || masked.size() != clear.size()) return false;
  if (masked_known < min_known) return false;
  for (std::size_t k = 0; k < masked.size(); ++k) {
    if (masked[k] != U'*' && masked[k] != clear[k]) return false;
  }
  return true;
}

std::size_t known_count(const std::u32string& masked) {
  std::size_t n = 0;
  for (char32_t c : masked) n += c != U'*';
  return n;
}

std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(util::trim_white_space(*v)) : std::string();
}

std::string digits_of(std::string_view s, bool keep_stars) {
  std::string out;
  for (char c : s) {
    if ((c >= '0' && c <= '9') || (keep_stars && c == '*')) out.push_back(c);
  }
  return out;
}

bool same_role(const PreparedMergePerson& a, const PreparedMergePerson& b) { return a.role == b.role; }

bool names_match(const PreparedMergePerson& z, const PreparedMergePerson& l, std::size_t min_known) {
  if (l.local_name.empty()) return false;
  if (z.zuv_plain_name) return *z.zuv_plain_name == l.local_name;
  return masked_chars_match(z.zuv_masked_name, z.zuv_masked_known, l.local_name, min_known);
}

}  // namespace

std::string_view merge_evidence_text(MergeEvidence evidence) { return kEvidenceTexts[static_cast<std::size_t>(evidence)]; }

std::expected<MergeEvidence, std::string> parse_merge_evidence(std::string_view text) {
  for (std::size_t k = 0; k < kEvidenceTexts.size(); ++k) {
    if (kEvidenceTexts[k] == text) return static_cast<MergeEvidence>(k);
  }
  return std::unexpected(std::string(kInvalidEvidence));
}

int merge_evidence_rank(std::string_view text) {
  auto parsed = parse_merge_evidence(text);
  return parsed ? static_cast<int>(*parsed) : 3;
}

std::string normalize_for_merge_compare(std::string_view text) {
  std::string out;
  for (char32_t c : normalize_chars(text)) util::append_utf8(out, c);
  return out;
}

bool masked_text_matches(std::string_view masked, std::string_view clear, std::size_t min_known) {
  const auto m = normalize_chars(masked);
  return masked_chars_match(m, known_count(m), normalize_chars(clear), min_known);
}

PreparedMergePerson prepare_merge_person(const MergePerson& p) {
  PreparedMergePerson out;
  out.source = p.source == "zuv"     ? PreparedMergePerson::Source::zuv
               : p.source == "local" ? PreparedMergePerson::Source::local
                                     : PreparedMergePerson::Source::other;
  out.role = p.individual_type;
  out.deleted = p.deleted_at.has_value();
  if (p.identity_number_plain) {
    auto digits = digits_of(*p.identity_number_plain, false);
    if (digits.size() == 11) out.valid_plain_tc = std::move(digits);
  }
  auto plain = trimmed(p.full_name_plain);
  out.local_name = normalize_chars(plain.empty() ? std::string(util::trim_white_space(p.full_name)) : plain);
  if (!plain.empty()) out.zuv_plain_name = normalize_chars(plain);
  auto masked = trimmed(p.full_name_masked_override);
  if (masked.empty()) masked = std::string(util::trim_white_space(p.full_name));
  out.zuv_masked_name = normalize_chars(masked);
  out.zuv_masked_known = known_count(out.zuv_masked_name);
  auto masked_tc = trimmed(p.identity_number_masked_override);
  if (masked_tc.empty()) masked_tc = trimmed(p.identity_number);
  if (!masked_tc.empty()) out.zuv_masked_tc = std::move(masked_tc);
  return out;
}

std::optional<MergeEvidence> classify_prepared(const PreparedMergePerson& a, const PreparedMergePerson& b) {
  using Source = PreparedMergePerson::Source;
  if (a.source == Source::zuv && b.source == Source::zuv) return std::nullopt;
  if (a.valid_plain_tc && b.valid_plain_tc && *a.valid_plain_tc == *b.valid_plain_tc) {
    return same_role(a, b) ? MergeEvidence::plain_tc_exact : MergeEvidence::role_conflict;
  }
  if (!same_role(a, b)) return std::nullopt;
  const PreparedMergePerson* z = nullptr;
  const PreparedMergePerson* l = nullptr;
  if (a.source == Source::zuv && b.source == Source::local) {
    z = &a;
    l = &b;
  } else if (a.source == Source::local && b.source == Source::zuv) {
    z = &b;
    l = &a;
  } else {
    return std::nullopt;
  }
  if (!z->zuv_masked_tc || !l->valid_plain_tc) {
    if (names_match(*z, *l, 4)) return MergeEvidence::masked_name_only;
    return std::nullopt;
  }
  const auto masked = digits_of(*z->zuv_masked_tc, true);
  if (masked.size() != 11) return std::nullopt;
  std::u32string m(masked.begin(), masked.end());
  std::u32string c(l->valid_plain_tc->begin(), l->valid_plain_tc->end());
  if (masked_chars_match(m, known_count(m), c, 4) && names_match(*z, *l, 2)) return MergeEvidence::masked_tc_and_name;
  return std::nullopt;
}

bool merge_names_match(const MergePerson& zuv, const MergePerson& local, std::size_t min_known) {
  return names_match(prepare_merge_person(zuv), prepare_merge_person(local), min_known);
}

std::optional<MergeEvidence> classify_merge_evidence(const MergePerson& a, const MergePerson& b) {
  return classify_prepared(prepare_merge_person(a), prepare_merge_person(b));
}

namespace {

// SHA-256 fetched once: looking the algorithm up on every digest costs more than hashing one
// pair's texts.
const EVP_MD* sha256() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

EvidenceFingerprint evidence_fingerprint_chars(const MergePerson& a, const MergePerson& b, MergeEvidence evidence) {
  const auto opt = [](const std::optional<std::string>& v) -> std::string_view { return v ? *v : std::string_view(); };
  const std::array<std::string_view, 17> parts{
      a.uuid, b.uuid, a.source, b.source, merge_evidence_text(evidence), a.full_name, b.full_name,
      opt(a.full_name_plain), opt(b.full_name_plain), opt(a.full_name_masked_override),
      opt(b.full_name_masked_override), opt(a.identity_number), opt(b.identity_number),
      opt(a.identity_number_plain), opt(b.identity_number_plain), opt(a.identity_number_masked_override),
      opt(b.identity_number_masked_override)};
  thread_local DigestContext digest_context;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = digest_context.ctx;
  bool ok = ctx && EVP_DigestInit_ex(ctx, sha256(), nullptr) == 1;
  static constexpr char kSeparator = '\x1f';
  for (std::size_t k = 0; ok && k < parts.size(); ++k) {
    if (k) ok = EVP_DigestUpdate(ctx, &kSeparator, 1) == 1;
    if (ok && !parts[k].empty()) ok = EVP_DigestUpdate(ctx, parts[k].data(), parts[k].size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1 && len == 32;
  if (!ok) {
    // Without a usable context: the one-shot digest over the joined text.
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k) joined.push_back(kSeparator);
      joined.append(parts[k]);
    }
    EVP_Digest(joined.data(), joined.size(), digest.data(), &len, EVP_sha256(), nullptr);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  EvidenceFingerprint out{};
  for (std::size_t k = 0; k < 32; ++k) {
    out[2 * k] = kHex[digest[k] >> 4];
    out[2 * k + 1] = kHex[digest[k] & 0xf];
  }
  return out;
}

std::string merge_evidence_fingerprint(const MergePerson& a, const MergePerson& b, MergeEvidence evidence) {
  const auto chars = evidence_fingerprint_chars(a, b, evidence);
  return std::string(chars.begin(), chars.end());
}

bool uuid_before(std::string_view a, std::string_view b) {
  // string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  return a.compare(b) < 0;
}

}  // namespace quorel::merge
