#include "desktop/app_context.hpp"

#include "platform/paths.hpp"
#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorel::desktop {

namespace {

bool semver_all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> semver_number(std::string_view s) {
  if (!semver_all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> semver_split_dots(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    auto dot = s.find('.', pos);
    out.emplace_back(s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) return out;
    pos = dot + 1;
  }
}

bool semver_identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::strong_ordering semver_compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // No pre-release sorts after any pre-release.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = semver_all_digits(a[i]), bn = semver_all_digits(b[i]);
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

// Round-rect coverage of the pixel centred at (x, y), supersampled 4x4, for a square of side s
// with corner radius r.
double icon_square_coverage(double px, double py, double s, double r) {
  int inside = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double x = px + (i + 0.5) / 4.0, y = py + (j + 0.5) / 4.0;
      double cx = std::clamp(x, r, s - r), cy = std::clamp(y, r, s - r);
      double dx = x - cx, dy = y - cy;
      if (x >= 0 && y >= 0 && x <= s && y <= s && dx * dx + dy * dy <= r * r) ++inside;
    }
  }
  return inside / 16.0;
}

double icon_bar_coverage(double px, double py, double x0, double y0, double x1, double y1) {
  double w = std::max(0.0, std::min(px + 1, x1) - std::max(px, x0));
  double h = std::max(0.0, std::min(py + 1, y1) - std::max(py, y0));
  return w * h;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = semver_split_dots(core.substr(plus + 1));
    core = core.substr(0, plus);
    for (const auto& b : v.build)
      if (!semver_identifier_ok(b)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = semver_split_dots(core.substr(dash + 1));
    core = core.substr(0, dash);
    for (const auto& p : v.pre) {
      if (!semver_identifier_ok(p)) return std::nullopt;
      if (semver_all_digits(p) && !semver_number(p)) return std::nullopt;
    }
  }
  auto parts = semver_split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  auto a = semver_number(parts[0]), b = semver_number(parts[1]), c = semver_number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    s += lead;
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "." : "") + ids[i];
  };
  join('-', pre);
  join('+', build);
  return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  return semver_compare_pre(pre, o.pre);
}

Icon draw_product_icon(std::uint32_t size) {
  Icon icon{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
  const double s = size, r = s * 0.22;
  const double bar_h = s * 0.11;
  const double tops[3] = {s * 0.25, s * 0.445, s * 0.64};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double cover = icon_square_coverage(x, y, s, r);
      double white = 0;
      for (int b = 0; b < 3; ++b) {
        white += icon_bar_coverage(x, y, s * (0.30 - 0.05 * b), tops[b], s * (0.80 - 0.05 * b), tops[b] + bar_h);
      }
      white = std::min(1.0, white);
      // Green #16a34a under white bars.
      double red = 0x16 + (255 - 0x16) * white, green = 0xa3 + (255 - 0xa3) * white, blue = 0x4a + (255 - 0x4a) * white;
      std::uint8_t* p = &icon.rgba[(std::size_t(y) * size + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(red));
      p[1] = static_cast<std::uint8_t>(std::lround(green));
      p[2] = static_cast<std::uint8_t>(std::lround(blue));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * cover));
    }
  }
  return icon;
}

std::optional<std::string> AppContext::settings_of(std::string_view component) const {
  auto it = component_settings.find(std::string(component));
  if (it == component_settings.end()) return std::nullopt;
  return it->second;
}

std::string update_endpoint_for(std::string_view endpoint, std::string_view target) {
  std::string out(endpoint);
  constexpr std::string_view placeholder = "{{target}}";
  for (auto pos = out.find(placeholder); pos != std::string::npos; pos = out.find(placeholder, pos + target.size())) {
    out.replace(pos, placeholder.size(), target);
  }
  return out;
}

std::string updater_settings(const std::optional<std::string>& feed_base, const std::optional<std::string>& pubkey) {
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  if (feed_base && !feed_base->empty()) {
    std::string_view base = *feed_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    endpoints.push_back(std::string(base) + "/{{target}}/latest.json");
  }
  nlohmann::ordered_json settings{{"endpoints", std::move(endpoints)},
                                  {"pubkey", pubkey.value_or("")},
                                  {"windows", {{"installMode", "passive"}}}};
  return settings.dump();
}

AppContext generate_app_context(AssetSet assets) {
  AppContext ctx;
  ctx.product_name = "Quorel";
  ctx.version = *SemVer::parse("1.5.0");
  ctx.identifier = QUOREL_APP_IDENTIFIER;
  ctx.security_policy = std::string(kContentSecurityPolicy);
  ctx.dev_url = "http://localhost:1430/";
  ctx.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.component_settings["updater"] =
      updater_settings(platform::env("QUOREL_UPDATE_URL"), platform::env("QUOREL_UPDATE_PUBKEY"));
  ctx.package = PackageInfo{"Quorel", ctx.version, "you", "A Quorel desktop application", "desktop"};
  ctx.default_window_icon = draw_product_icon(32);
  ctx.assets = assets;
  ctx.permissions = &permitted_commands();
  return ctx;
}

}  // namespace quorel::desktop
