// Content codings of the servers' answers: the one choice of a body's coding by the request's
// Accept-Encoding, the stored forms of embedded files, long JSON answers compressed (whole, or
// piece by piece as a handler writes them). What the client decodes is always the plain body.
#pragma once

#include "http/message.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::http {

enum class Coding : std::uint8_t { identity, gzip, br };

// The codings an answer can be sent in besides its plain bytes.
struct CodingOffer {
  bool gzip = false;
  bool br = false;
};

// "identity", "gzip" or "br".
std::string_view coding_name(Coding coding);

// The coding to send: of the offered ones, the one the Accept-Encoding list rates highest
// (quality values; "*" rates the codings the list does not name, "x-gzip" is gzip, q=0 refuses),
// br before gzip when rated alike; the plain bytes when the list accepts none of them, names
// "identity" higher, or is missing (`accept_encoding` holds the header lines, joined by commas).
Coding choose_coding(std::optional<std::string_view> accept_encoding, CodingOffer offer);
// The same for a request, over all its Accept-Encoding lines.
Coding choose_coding(const Request& req, CodingOffer offer);

// JSON answers of at least this many bytes are compressed for a client that accepts it; below
// it the saving is less than a packet and not worth the compressor's set-up.
inline constexpr std::size_t kCompressFrom = 4096;
// The levels of answers compressed while they are served: those that bring a long answer to a
// client on a 100 Mbit/s network soonest, compression and transfer together (bench_http_compress;
// docs/build.md has the figures). Files are compressed at the build, at the formats' highest
// levels.
inline constexpr int kGzipLevel = 3;
inline constexpr int kBrotliQuality = 1;

// A streaming compressor of one body: pieces in, the coded bytes accumulate.
class Compressor {
 public:
  // `coding` is gzip or br (identity passes the bytes through).
  explicit Compressor(Coding coding, int level = -1);
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;

  void write(std::string_view piece);
  // Ends the stream and hands out every coded byte; the compressor is spent afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole text in one coding (the level -1 is the served answers' level of that coding).
std::string compress(Coding coding, std::string_view text, int level = -1);

// Whether encode_answer would compress the body itself (worth a thread of the blocking pool):
// a JSON body of kCompressFrom bytes or more that carries no coding yet.
bool needs_compression(const Response& resp);

// The answer as the request gets it: a file's stored form the client accepts in place of the
// plain bytes, a long JSON body compressed; `Vary: Accept-Encoding` on every answer whose coding
// depends on the request. An answer that names its Content-Encoding already is left alone.
void encode_answer(const Request& req, Response& resp);

// A JSON answer written in pieces: the first kCompressFrom bytes are kept as they are, then,
// when the client accepts a coding, everything goes through the compressor as it comes, so the
// whole plain text never needs to be held.
class JsonAnswer {
 public:
  explicit JsonAnswer(const Request& req);
  void append(std::string_view piece);
  // The answer with that status; its coding and Vary as encode_answer would give the whole text.
  Response finish(unsigned status = 200);

 private:
  Coding coding_;
  std::string plain_;
  std::optional<Compressor> compressor_;
};

}  // namespace quorel::http
