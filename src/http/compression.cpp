#include "http/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace quorel::http {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A quality value, "0" to "1" with at most three decimals; none when malformed.
std::optional<int> parse_qvalue(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int thousandths = (text[0] - '0') * 1000;
  if (text.size() > 1) {
    if (text[1] != '.') return std::nullopt;
    int scale = 100;
    for (char c : text.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  if (thousandths > 1000) return std::nullopt;
  return thousandths;
}

// What an Accept-Encoding list says of the codings the servers send: each one's rating in
// thousandths, or none when the list does not name it.
struct Ratings {
  std::optional<int> gzip, br, identity, any;
};

Ratings rate(std::string_view list) {
  Ratings out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trim_blanks(item.substr(0, semi));
    if (name.empty()) continue;
    int q = 1000;
    bool valid = true;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
         !params.empty();) {
      auto next = params.find(';');
      std::string_view param = trim_blanks(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      auto eq = param.find('=');
      if (eq == std::string_view::npos || !iequals(trim_blanks(param.substr(0, eq)), "q")) continue;
      auto parsed = parse_qvalue(trim_blanks(param.substr(eq + 1)));
      if (!parsed) valid = false;
      else q = *parsed;
    }
    // An item whose weight cannot be read says nothing certain: it is left out.
    if (!valid) continue;
    std::optional<int>* slot = nullptr;
    if (iequals(name, "gzip") || iequals(name, "x-gzip")) slot = &out.gzip;
    else if (iequals(name, "br")) slot = &out.br;
    else if (iequals(name, "identity")) slot = &out.identity;
    else if (name == "*") slot = &out.any;
    // A coding named twice keeps its highest rating.
    if (slot) *slot = std::max(slot->value_or(0), q);
  }
  return out;
}

bool is_json_type(std::string_view content_type) {
  std::string_view type = trim_blanks(content_type.substr(0, content_type.find(';')));
  if (iequals(type, "application/json")) return true;
  return type.size() > 5 && iequals(type.substr(type.size() - 5), "+json");
}

void add_vary(Response& resp) {
  for (auto& [name, value] : resp.headers) {
    if (!iequals(name, "vary")) continue;
    if (!has_token(value, "accept-encoding") && !has_token(value, "*")) value += ", Accept-Encoding";
    return;
  }
  resp.headers.emplace_back("vary", "Accept-Encoding");
}

void set_coding(Response& resp, Coding coding) {
  if (coding != Coding::identity) resp.set_header("content-encoding", std::string(coding_name(coding)));
}

}  // namespace

std::string_view coding_name(Coding coding) {
  switch (coding) {
    case Coding::gzip: return "gzip";
    case Coding::br: return "br";
    case Coding::identity: break;
  }
  return "identity";
}

Coding choose_coding(std::optional<std::string_view> accept_encoding, CodingOffer offer) {
  if (!accept_encoding) return Coding::identity;
  const Ratings r = rate(*accept_encoding);
  auto rating = [&r](const std::optional<int>& named) { return named ? *named : r.any.value_or(0); };
  Coding best = Coding::identity;
  int best_q = 0;
  // Offered in the order of preference when rated alike: the later one must rate higher.
  if (offer.br && rating(r.br) > best_q) {
    best = Coding::br;
    best_q = rating(r.br);
  }
  if (offer.gzip && rating(r.gzip) > best_q) {
    best = Coding::gzip;
    best_q = rating(r.gzip);
  }
  // The plain bytes are the fallback whatever the list says; they win only when named higher.
  if (best != Coding::identity && r.identity && *r.identity > best_q) return Coding::identity;
  return best;
}

Coding choose_coding(const Request& req, CodingOffer offer) {
  std::optional<std::string> joined;
  for (const auto& [name, value] : req.headers) {
    if (!iequals(name, "accept-encoding")) continue;
    if (joined) {
      *joined += ',';
      *joined += value;
    } else {
      joined = value;
    }
  }
  if (!joined) return Coding::identity;
  return choose_coding(std::string_view(*joined), offer);
}

// ---- Compressor -------------------------------------------------------------------------------

struct Compressor::Impl {
  Coding coding = Coding::identity;
  std::string out;
  z_stream z{};
  BrotliEncoderState* brotli = nullptr;
  bool finished = false;

  Impl(Coding c, int level) : coding(c) {
    if (coding == Coding::gzip) {
      // 31: a window of 2^15 with the gzip wrapper.
      if (deflateInit2(&z, level < 0 ? kGzipLevel : level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
      }
    } else if (coding == Coding::br) {
      brotli = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
      if (!brotli) throw std::bad_alloc();
      BrotliEncoderSetParameter(brotli, BROTLI_PARAM_QUALITY,
                                static_cast<std::uint32_t>(level < 0 ? kBrotliQuality : level));
      BrotliEncoderSetParameter(brotli, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    }
  }
  ~Impl() {
    if (coding == Coding::gzip) deflateEnd(&z);
    if (brotli) BrotliEncoderDestroyInstance(brotli);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void deflate_all(std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      std::size_t room = std::max<std::size_t>(16 * 1024, deflateBound(&z, z.avail_in) / 2);
      std::size_t used = out.size();
      out.resize(used + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(room);
      int rc = deflate(&z, flush);
      out.resize(used + (room - z.avail_out));
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
  }

  void brotli_all(std::string_view in, BrotliEncoderOperation op) {
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
      std::size_t room = std::max<std::size_t>(16 * 1024, avail_in / 4);
      std::size_t used = out.size();
      out.resize(used + room);
      std::size_t avail_out = room;
      auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
      if (!BrotliEncoderCompressStream(brotli, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) {
        throw std::runtime_error("brotli compression failed");
      }
      out.resize(used + (room - avail_out));
      const bool done = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(brotli) != 0
                                                      : avail_in == 0 && !BrotliEncoderHasMoreOutput(brotli);
      if (done) break;
    }
  }
};

Compressor::Compressor(Coding coding, int level) : impl_(std::make_unique<Impl>(coding, level)) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

void Compressor::write(std::string_view piece) {
  if (impl_->finished) throw std::logic_error("write after finish");
  if (piece.empty()) return;
  switch (impl_->coding) {
    case Coding::gzip: impl_->deflate_all(piece, Z_NO_FLUSH); break;
    case Coding::br: impl_->brotli_all(piece, BROTLI_OPERATION_PROCESS); break;
    case Coding::identity: impl_->out += piece; break;
  }
}

std::string Compressor::finish() {
  if (!impl_->finished) {
    impl_->finished = true;
    if (impl_->coding == Coding::gzip) impl_->deflate_all({}, Z_FINISH);
    if (impl_->coding == Coding::br) impl_->brotli_all({}, BROTLI_OPERATION_FINISH);
  }
  return std::move(impl_->out);
}

std::string compress(Coding coding, std::string_view text, int level) {
  Compressor c(coding, level);
  c.write(text);
  return c.finish();
}

// ---- answers ----------------------------------------------------------------------------------

bool needs_compression(const Response& resp) {
  if (resp.status == 101 || resp.body.size() < kCompressFrom || resp.has_stored_forms()) return false;
  if (resp.header("content-encoding")) return false;
  auto type = resp.header("content-type");
  return type && is_json_type(*type);
}

void encode_answer(const Request& req, Response& resp) {
  if (resp.status == 101 || resp.header("content-encoding")) return;
  if (resp.has_stored_forms()) {
    const Response::StoredForms stored = resp.stored;
    resp.stored = {};
    add_vary(resp);
    const Coding coding = choose_coding(req, CodingOffer{!stored.gzip.empty(), !stored.br.empty()});
    if (coding == Coding::br) resp.body.assign(stored.br);
    if (coding == Coding::gzip) resp.body.assign(stored.gzip);
    set_coding(resp, coding);
    return;
  }
  if (!needs_compression(resp)) return;
  add_vary(resp);
  const Coding coding = choose_coding(req, CodingOffer{true, true});
  if (coding == Coding::identity) return;
  resp.body = compress(coding, resp.body);
  set_coding(resp, coding);
}

JsonAnswer::JsonAnswer(const Request& req) : coding_(choose_coding(req, CodingOffer{true, true})) {}

void JsonAnswer::append(std::string_view piece) {
  if (compressor_) {
    compressor_->write(piece);
    return;
  }
  plain_ += piece;
  if (coding_ != Coding::identity && plain_.size() >= kCompressFrom) {
    compressor_.emplace(coding_);
    compressor_->write(plain_);
    plain_.clear();
    plain_.shrink_to_fit();
  }
}

Response JsonAnswer::finish(unsigned status) {
  Response r = Response::json(status, compressor_ ? compressor_->finish() : std::move(plain_));
  if (compressor_) {
    set_coding(r, coding_);
    add_vary(r);
  } else if (r.body.size() >= kCompressFrom) {
    add_vary(r);  // long, but the client takes none of the codings
  }
  return r;
}

}  // namespace quorel::http
