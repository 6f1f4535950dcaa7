#include "desktop/update_records.hpp"

#include "wire/define.hpp"

#include <cstdint>
#include <vector>

namespace quorel::desktop {

using wire::field;
using wire::kLeaveOff;

QUOREL_WIRE_DEFINE(LatestManifest, "LatestManifest",
                   field<&LatestManifest::version>("version"),
                   field<&LatestManifest::minimum_version>("minimum_version", kLeaveOff),
                   field<&LatestManifest::notes>("notes", kLeaveOff),
                   field<&LatestManifest::pub_date>("pub_date", kLeaveOff))

QUOREL_WIRE_DEFINE(ReleasePackage, "ReleasePackage",
                   field<&ReleasePackage::version>("version"),
                   field<&ReleasePackage::url>("url", kLeaveOff),
                   field<&ReleasePackage::signature>("signature", kLeaveOff))

QUOREL_WIRE_DEFINE(UpdateInfo, "UpdateInfo",
                   field<&UpdateInfo::version>("version"),
                   field<&UpdateInfo::current_version>("current_version"),
                   field<&UpdateInfo::notes>("notes"),
                   field<&UpdateInfo::pub_date>("pub_date"),
                   field<&UpdateInfo::mandatory>("mandatory"))

namespace {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

bool numeric_part(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return parts;
    start = p + 1;
  }
}

bool identifiers_ok(std::string_view s) {
  for (auto part : split(s, '.')) {
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

std::optional<SemVer> parse_semver(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  SemVer v;
  auto plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    if (!identifiers_ok(v.build)) return std::nullopt;
    s = s.substr(0, plus);
  }
  auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    auto pre = s.substr(dash + 1);
    if (!identifiers_ok(pre)) return std::nullopt;
    for (auto part : split(pre, '.')) {
      std::uint64_t n;
      bool all_digits = part.find_first_not_of("0123456789") == std::string_view::npos;
      if (all_digits && !numeric_part(part, n)) return std::nullopt;  // leading zero
      v.pre.emplace_back(part);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3 || !numeric_part(core[0], v.major) || !numeric_part(core[1], v.minor) ||
      !numeric_part(core[2], v.patch))
    return std::nullopt;
  return v;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    std::uint64_t x, y;
    bool xn = numeric_part(a[i], x), yn = numeric_part(b[i], y);
    if (xn && yn) {
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version with a pre-release part is lower than the same version without one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  std::vector<std::string> ab, bb;
  for (auto p : split(a.build, '.')) ab.emplace_back(p);
  for (auto p : split(b.build, '.')) bb.emplace_back(p);
  return a.build.empty() ? 0 : compare_identifiers(ab, bb);
}

}  // namespace

bool update_is_mandatory(std::string_view running, const std::optional<std::string>& minimum_version) {
  if (!minimum_version) return false;
  auto current = parse_semver(running);
  auto minimum = parse_semver(*minimum_version);
  if (!current || !minimum) return false;
  return compare(*current, *minimum) < 0;
}

bool is_semantic_version(std::string_view text) { return parse_semver(text).has_value(); }

}  // namespace quorel::desktop
