#include "wire/writer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorel::wire {

void append_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight bytes at a time while none of them needs an escape: most texts have none at all.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (i + 8 <= s.size()) {
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      const std::uint64_t control = (x - ones * 0x20) & ~x & highs;  // a byte below 0x20
      const std::uint64_t q = x ^ (ones * '"'), b = x ^ (ones * '\\');
      const std::uint64_t quote = (q - ones) & ~q & highs, backslash = (b - ones) & ~b & highs;
      if (control | quote | backslash) break;
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    ++i;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - 1 - run);
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string format_double(double v) {
  // The shortest digits that read back to the same double, laid out as a decimal when the
  // exponent is moderate and in exponent form otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  if (style_ == Style::pretty) {
    out_ += f.empty ? "\n" : ",\n";
    out_.append(frames_.size() * 2, ' ');
  } else if (!f.empty) {
    out_ += ',';
  }
  f.empty = false;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  out_ += format_double(v);
}

void Writer::string(std::string_view v) {
  before_value();
  append_escaped(out_, v);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back(Frame{true, true, {}});
}

void Writer::key(std::string_view k) {
  Frame& f = frames_.back();
  if (style_ == Style::sorted) {
    f.members.emplace_back(std::string(k), out_.size());
  } else {
    before_value();
  }
  append_escaped(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  if (style_ == Style::sorted && f.members.size() > 1) {
    const std::size_t base = f.members.front().second;
    std::vector<std::pair<std::string_view, std::string>> parts;
    parts.reserve(f.members.size());
    for (std::size_t i = 0; i < f.members.size(); ++i) {
      std::size_t start = f.members[i].second;
      std::size_t stop = i + 1 < f.members.size() ? f.members[i + 1].second : out_.size();
      parts.emplace_back(f.members[i].first, out_.substr(start, stop - start));
    }
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out_.resize(base);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out_ += ',';
      out_ += parts[i].second;
    }
  } else if (style_ == Style::pretty && !f.empty) {
    out_ += '\n';
    out_.append(frames_.size() * 2, ' ');
  }
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back(Frame{false, true, {}});
}

void Writer::end_array() {
  bool empty = frames_.back().empty;
  frames_.pop_back();
  if (style_ == Style::pretty && !empty) {
    out_ += '\n';
    out_.append(frames_.size() * 2, ' ');
  }
  out_ += ']';
}

void write_value(Writer& w, const std::string& v) { w.string(v); }
void write_value(Writer& w, std::string_view v) { w.string(v); }
void write_value(Writer& w, const char* v) { w.string(v); }
void write_value(Writer& w, bool v) { w.boolean(v); }
void write_value(Writer& w, std::int32_t v) { w.integer(v); }
void write_value(Writer& w, std::int64_t v) { w.integer(v); }
void write_value(Writer& w, std::uint8_t v) { w.uinteger(v); }
void write_value(Writer& w, std::uint16_t v) { w.uinteger(v); }
void write_value(Writer& w, std::uint32_t v) { w.uinteger(v); }
void write_value(Writer& w, std::uint64_t v) { w.uinteger(v); }
void write_value(Writer& w, double v) { w.number(v); }

namespace {
template <class J>
void write_json(Writer& w, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      w.null();
      return;
    case nlohmann::json::value_t::boolean:
      w.boolean(v.template get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.integer(v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      w.uinteger(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.number(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      w.string(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_json(w, e);
      w.end_array();
      return;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_json(w, it.value());
      }
      w.end_object();
      return;
    case nlohmann::json::value_t::binary:
      w.null();
      return;
  }
}
}  // namespace

void write_value(Writer& w, const nlohmann::json& v) { write_json(w, v); }
void write_value(Writer& w, const nlohmann::ordered_json& v) { write_json(w, v); }

}  // namespace quorel::wire
