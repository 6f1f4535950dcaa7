#include "net/mdns_packet.hpp"

#include <algorithm>
#include <utility>

namespace quorel::net::mdns {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxMessage = 65535;
// A name of 255 bytes has at most 127 labels; more jumps than that cannot be a real name.
constexpr int kMaxJumps = 128;

bool mdns_fail(std::string* error, std::string_view why) {
  if (error) *error = std::string(why);
  return false;
}

std::uint16_t mdns_u16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((std::uint16_t{p[at]} << 8) | p[at + 1]);
}

std::uint32_t mdns_u32(std::span<const std::uint8_t> p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}

char mdns_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the name at `pos` and moves `pos` past it in the packet (past the first pointer when the
// name is compressed). Every pointer must point strictly before the place the reading last
// started from, so each jump goes further back and a chain of pointers always ends.
bool mdns_read_name(std::span<const std::uint8_t> p, std::size_t& pos, std::string& out, std::string* error) {
  std::vector<std::string> labels;
  std::size_t at = pos;
  std::size_t floor = pos;
  std::size_t wire = 1;  // the final zero
  std::optional<std::size_t> resume;
  int jumps = 0;
  while (true) {
    if (at >= p.size()) return mdns_fail(error, "name runs past the packet");
    const std::uint8_t len = p[at];
    if (len == 0) {
      ++at;
      break;
    }
    const std::uint8_t kind = len & 0xC0;
    if (kind == 0xC0) {
      if (at + 1 >= p.size()) return mdns_fail(error, "pointer runs past the packet");
      const std::size_t target = ((std::size_t{len} & 0x3F) << 8) | p[at + 1];
      if (target >= floor) return mdns_fail(error, "pointer does not point backwards");
      if (++jumps > kMaxJumps) return mdns_fail(error, "too many pointers");
      if (!resume) resume = at + 2;
      at = target;
      floor = target;
      continue;
    }
    if (kind != 0) return mdns_fail(error, "reserved label kind");
    if (at + 1 + len > p.size()) return mdns_fail(error, "label runs past the packet");
    wire += 1 + std::size_t{len};
    if (wire > kMaxNameWire) return mdns_fail(error, "name longer than 255 bytes");
    labels.emplace_back(reinterpret_cast<const char*>(p.data() + at + 1), len);
    at += 1 + std::size_t{len};
  }
  pos = resume ? *resume : at;
  out = join_name(labels);
  return true;
}

bool mdns_read_question(std::span<const std::uint8_t> p, std::size_t& pos, Question& q, std::string* error) {
  if (!mdns_read_name(p, pos, q.name, error)) return false;
  if (pos + 4 > p.size()) return mdns_fail(error, "question runs past the packet");
  q.type = mdns_u16(p, pos);
  const std::uint16_t cls = mdns_u16(p, pos + 2);
  q.unicast_response = (cls & 0x8000) != 0;
  q.qclass = cls & 0x7FFF;
  pos += 4;
  return true;
}

bool mdns_read_record(std::span<const std::uint8_t> p, std::size_t& pos, Record& r, std::string* error) {
  if (!mdns_read_name(p, pos, r.name, error)) return false;
  if (pos + 10 > p.size()) return mdns_fail(error, "record header runs past the packet");
  r.type = mdns_u16(p, pos);
  const std::uint16_t cls = mdns_u16(p, pos + 2);
  r.cache_flush = (cls & 0x8000) != 0;
  r.rclass = cls & 0x7FFF;
  r.ttl = mdns_u32(p, pos + 4);
  const std::size_t len = mdns_u16(p, pos + 8);
  pos += 10;
  if (pos + len > p.size()) return mdns_fail(error, "record data runs past the packet");
  const std::size_t end = pos + len;
  switch (r.type) {
    case kTypeA:
      if (len != 4) return mdns_fail(error, "A record data is not 4 bytes");
      std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(pos), 4, r.address.begin());
      break;
    case kTypePtr: {
      std::size_t at = pos;
      // A name in the data may point anywhere before it, but its own bytes stay inside the data.
      if (!mdns_read_name(p.first(end), at, r.target, error)) return false;
      if (at != end) return mdns_fail(error, "PTR data longer than its name");
      break;
    }
    case kTypeSrv: {
      if (len < 7) return mdns_fail(error, "SRV data too short");
      r.priority = mdns_u16(p, pos);
      r.weight = mdns_u16(p, pos + 2);
      r.port = mdns_u16(p, pos + 4);
      std::size_t at = pos + 6;
      if (!mdns_read_name(p.first(end), at, r.target, error)) return false;
      if (at != end) return mdns_fail(error, "SRV data longer than its name");
      break;
    }
    case kTypeTxt: {
      // Empty data is read as the one empty string, which is how it is written back.
      if (len == 0) r.texts.emplace_back();
      std::size_t at = pos;
      while (at < end) {
        const std::size_t n = p[at];
        if (at + 1 + n > end) return mdns_fail(error, "TXT string runs past its record");
        r.texts.emplace_back(reinterpret_cast<const char*>(p.data() + at + 1), n);
        at += 1 + n;
      }
      break;
    }
    default:
      r.rdata.assign(p.begin() + static_cast<std::ptrdiff_t>(pos), p.begin() + static_cast<std::ptrdiff_t>(end));
  }
  pos = end;
  return true;
}

class MdnsWriter {
 public:
  std::vector<std::uint8_t> out;

  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  bool name(std::string_view dotted, bool compress) {
    auto labels = split_name(dotted);
    if (!labels) return false;
    for (std::size_t i = 0; i < labels->size(); ++i) {
      std::string key;
      for (std::size_t j = i; j < labels->size(); ++j) {
        // Exact bytes: a pointer to a differently cased name would change the name read back.
        key.push_back(static_cast<char>((*labels)[j].size()));
        key += (*labels)[j];
      }
      if (compress) {
        auto found = std::find_if(suffixes_.begin(), suffixes_.end(), [&](const auto& s) { return s.first == key; });
        if (found != suffixes_.end()) {
          u16(static_cast<std::uint16_t>(0xC000 | found->second));
          return true;
        }
      }
      if (out.size() < 0x4000) suffixes_.emplace_back(std::move(key), static_cast<std::uint16_t>(out.size()));
      const auto& label = (*labels)[i];
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return true;
  }
  bool question(const Question& q) {
    if (!name(q.name, true)) return false;
    u16(q.type);
    u16(static_cast<std::uint16_t>((q.qclass & 0x7FFF) | (q.unicast_response ? 0x8000 : 0)));
    return true;
  }
  bool record(const Record& r) {
    if (!name(r.name, true)) return false;
    u16(r.type);
    u16(static_cast<std::uint16_t>((r.rclass & 0x7FFF) | (r.cache_flush ? 0x8000 : 0)));
    u32(r.ttl);
    const std::size_t length_at = out.size();
    u16(0);
    switch (r.type) {
      case kTypeA: out.insert(out.end(), r.address.begin(), r.address.end()); break;
      case kTypePtr:
        if (!name(r.target, true)) return false;
        break;
      case kTypeSrv:
        u16(r.priority);
        u16(r.weight);
        u16(r.port);
        if (!name(r.target, false)) return false;
        break;
      case kTypeTxt:
        // A TXT record holds at least one string; no properties is one empty string.
        if (r.texts.empty()) out.push_back(0);
        for (const auto& t : r.texts) {
          if (t.size() > 255) return false;
          out.push_back(static_cast<std::uint8_t>(t.size()));
          out.insert(out.end(), t.begin(), t.end());
        }
        break;
      default: out.insert(out.end(), r.rdata.begin(), r.rdata.end());
    }
    const std::size_t len = out.size() - length_at - 2;
    if (len > 0xFFFF) return false;
    out[length_at] = static_cast<std::uint8_t>(len >> 8);
    out[length_at + 1] = static_cast<std::uint8_t>(len);
    return true;
  }

 private:
  std::vector<std::pair<std::string, std::uint16_t>> suffixes_;
};

}  // namespace

std::optional<Message> parse_message(std::span<const std::uint8_t> packet, std::string* error) {
  if (packet.size() < kHeaderSize) {
    mdns_fail(error, "shorter than a header");
    return std::nullopt;
  }
  if (packet.size() > kMaxMessage) {
    mdns_fail(error, "longer than a DNS message");
    return std::nullopt;
  }
  Message m;
  m.id = mdns_u16(packet, 0);
  m.flags = mdns_u16(packet, 2);
  const std::size_t counts[4] = {mdns_u16(packet, 4), mdns_u16(packet, 6), mdns_u16(packet, 8), mdns_u16(packet, 10)};
  // Every entry takes at least 5 bytes (a question) or 11 (a record): counts the packet cannot
  // hold are refused before anything is reserved for them.
  if (counts[0] * 5 + (counts[1] + counts[2] + counts[3]) * 11 > packet.size() - kHeaderSize) {
    mdns_fail(error, "counts larger than the packet");
    return std::nullopt;
  }
  std::size_t pos = kHeaderSize;
  m.questions.resize(counts[0]);
  for (auto& q : m.questions) {
    if (!mdns_read_question(packet, pos, q, error)) return std::nullopt;
  }
  std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
  for (int s = 0; s < 3; ++s) {
    sections[s]->resize(counts[s + 1]);
    for (auto& r : *sections[s]) {
      if (!mdns_read_record(packet, pos, r, error)) return std::nullopt;
    }
  }
  return m;
}

std::optional<std::vector<std::string>> split_name(std::string_view dotted) {
  std::vector<std::string> labels;
  if (dotted.empty() || dotted == ".") return labels;
  std::string label;
  std::size_t wire = 1;
  auto close = [&]() {
    if (label.empty() || label.size() > kMaxLabel) return false;
    wire += 1 + label.size();
    labels.push_back(std::move(label));
    label.clear();
    return wire <= kMaxNameWire;
  };
  for (std::size_t i = 0; i < dotted.size(); ++i) {
    const char c = dotted[i];
    if (c == '.') {
      if (!close()) return std::nullopt;
      continue;
    }
    if (c != '\\') {
      label.push_back(c);
      continue;
    }
    if (i + 1 >= dotted.size()) return std::nullopt;
    const char n = dotted[i + 1];
    if (n >= '0' && n <= '9') {
      if (i + 3 >= dotted.size()) return std::nullopt;
      int v = 0;
      for (std::size_t k = 1; k <= 3; ++k) {
        const char d = dotted[i + k];
        if (d < '0' || d > '9') return std::nullopt;
        v = v * 10 + (d - '0');
      }
      if (v > 255) return std::nullopt;
      label.push_back(static_cast<char>(v));
      i += 3;
    } else {
      label.push_back(n);
      i += 1;
    }
  }
  if (!label.empty() && !close()) return std::nullopt;
  return labels;
}

std::string join_name(const std::vector<std::string>& labels) {
  if (labels.empty()) return ".";
  std::string out;
  for (const auto& label : labels) {
    for (char c : label) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '.' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (b < 0x21 || b > 0x7E) {
        out.push_back('\\');
        out.push_back(static_cast<char>('0' + b / 100));
        out.push_back(static_cast<char>('0' + b / 10 % 10));
        out.push_back(static_cast<char>('0' + b % 10));
      } else {
        out.push_back(c);
      }
    }
    out.push_back('.');
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  auto la = split_name(a);
  auto lb = split_name(b);
  if (!la || !lb || la->size() != lb->size()) return false;
  for (std::size_t i = 0; i < la->size(); ++i) {
    const auto& x = (*la)[i];
    const auto& y = (*lb)[i];
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (mdns_lower(x[k]) != mdns_lower(y[k])) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> write_message(const Message& m) {
  if (m.questions.size() > 0xFFFF || m.answers.size() > 0xFFFF || m.authorities.size() > 0xFFFF ||
      m.additionals.size() > 0xFFFF) {
    return std::nullopt;
  }
  MdnsWriter w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<std::uint16_t>(m.questions.size()));
  w.u16(static_cast<std::uint16_t>(m.answers.size()));
  w.u16(static_cast<std::uint16_t>(m.authorities.size()));
  w.u16(static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    if (!w.question(q)) return std::nullopt;
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const auto& r : *section) {
      if (!w.record(r)) return std::nullopt;
    }
  }
  if (w.out.size() > kMaxMessage) return std::nullopt;
  return std::move(w.out);
}

}  // namespace quorel::net::mdns
