#include "util/regex.hpp"

#include "util/utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace quorel::util {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::size_t groups = 0;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
// Patterns built from page texts (one a GUID) would otherwise grow the cache without end.
constexpr std::size_t kRegexCacheLimit = 4096;

struct RegexCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Regex>> patterns;
};

RegexCache& regex_cache() {
  static RegexCache cache;
  return cache;
}

// What a thread reuses for every match: the JIT's own stack (the default 32 KiB runs out on large
// pages), a match context holding it and match data wide enough for the program's patterns.
struct MatchScratch {
  static constexpr std::uint32_t kPairs = 32;
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_match_data* data = pcre2_match_data_create(kPairs, nullptr);
  MatchScratch() {
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchScratch() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
  }
};

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t i) const {
  if (i >= spans_.size() || spans_[i].first == kUnset) return std::nullopt;
  return text_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;

std::expected<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view pattern) {
  auto& cache = regex_cache();
  std::string key(pattern);
  {
    std::lock_guard lk(cache.mutex);
    if (auto it = cache.patterns.find(key); it != cache.patterns.end()) return it->second;
  }
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return std::unexpected(std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still matches
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  std::uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl->groups = count;
  std::shared_ptr<const Regex> re(new Regex(std::move(impl)));
  std::lock_guard lk(cache.mutex);
  if (cache.patterns.size() >= kRegexCacheLimit) cache.patterns.clear();
  return cache.patterns.emplace(std::move(key), re).first->second;
}

std::shared_ptr<const Regex> Regex::fixed(std::string_view pattern) {
  auto re = compile(pattern);
  if (!re) throw std::logic_error("bad pattern " + std::string(pattern) + ": " + re.error());
  return *re;
}

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
  return find_from(text, from, false);
}

std::optional<RegexMatch> Regex::find_from(std::string_view text, std::size_t from, bool checked_utf8) const {
  if (from > text.size()) return std::nullopt;
  thread_local MatchScratch scratch;
  pcre2_match_data* own = nullptr;
  pcre2_match_data* md = scratch.data;
  if (!md || impl_->groups + 1 > MatchScratch::kPairs) {
    own = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    if (!own) throw std::bad_alloc();
    md = own;
  }
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                       checked_utf8 ? PCRE2_NO_UTF_CHECK : 0, md, scratch.context);
  std::optional<RegexMatch> out;
  if (rc > 0) {
    RegexMatch m;
    m.text_ = text;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.spans_.resize(impl_->groups + 1, {kUnset, kUnset});
    for (std::size_t i = 0; i < m.spans_.size() && i < static_cast<std::size_t>(rc); ++i) {
      if (ov[2 * i] != PCRE2_UNSET) m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
    }
    out = std::move(m);
  }
  if (own) pcre2_match_data_free(own);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw std::runtime_error(std::string("regex match failed: ") + reinterpret_cast<const char*>(buf));
  }
  return out;
}

std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  const bool valid = is_valid_utf8(text);
  while (pos <= text.size()) {
    auto m = find_from(text, pos, valid);
    if (!m) break;
    std::size_t next = m->end();
    if (m->end() == m->begin()) {
      // An empty match: step over one whole character so the next search moves on.
      next = m->end() + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::string Regex::remove_all(std::string_view text) const {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : find_all(text)) {
    out.append(text.substr(last, m.begin() - last));
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|': case '[': case ']':
      case '{': case '}': case '^': case '$': case '#': case '&': case '-': case '~':
        out.push_back('\\');
        break;
      default: break;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace quorel::util
