// The codings of answers: the choice by Accept-Encoding, the compressor's streams, what
// encode_answer makes of files with stored forms and of long JSON, and what the transport sends
// for them over a real socket (GET and HEAD).
#include "fakes/loopback_clients.hpp"
#include "http/compression.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorel::test {
namespace {

using http::Coding;

std::string gunzip(std::string_view in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "not one whole gzip member";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
  inflateEnd(&z);
  return out;
}

std::string unbrotli(std::string_view in) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t avail_in = in.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[16384];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS) << "not one whole Brotli stream";
  EXPECT_EQ(avail_in, 0u) << "bytes after the stream";
  BrotliDecoderDestroyInstance(s);
  return out;
}

std::string decode(std::optional<std::string_view> coding, std::string_view body) {
  if (!coding) return std::string(body);
  if (*coding == "gzip") return gunzip(body);
  if (*coding == "br") return unbrotli(body);
  ADD_FAILURE() << "unknown coding " << *coding;
  return {};
}

// A JSON text of `people` records, varied enough not to be one repeated run.
std::string people_json(int people) {
  std::mt19937 rng(7);
  std::string out = "[";
  for (int i = 0; i < people; ++i) {
    if (i) out += ',';
    out += R"({"uuid":")" + std::to_string(rng()) + "-" + std::to_string(rng()) + R"(","full_name":"Ayşe Yılmaz )" +
           std::to_string(i) + R"(","visible_weekdays":)" + std::to_string(rng() % 128) + "}";
  }
  return out + "]";
}

http::Request request_accepting(std::optional<std::string> accept) {
  http::Request req;
  req.method = "GET";
  req.path = "/";
  if (accept) req.headers.emplace_back("Accept-Encoding", *accept);
  return req;
}

TEST(Compression, TheCodingFollowsTheClientsRatings) {
  const http::CodingOffer both{true, true}, gzip_only{true, false};
  struct Case {
    std::optional<std::string_view> accept;
    http::CodingOffer offer;
    Coding want;
  };
  const Case cases[] = {
      {std::nullopt, both, Coding::identity},                 // no header: the plain bytes
      {"", both, Coding::identity},                           // an empty list accepts none
      {"gzip, deflate, br, zstd", both, Coding::br},          // a browser's list: br when rated alike
      {"gzip, deflate, br", gzip_only, Coding::gzip},         // only what is offered
      {"gzip", both, Coding::gzip},
      {"deflate", both, Coding::identity},
      {"x-gzip", both, Coding::gzip},
      {"GZIP, BR", both, Coding::br},                         // names in any letter case
      {"br;q=0, gzip", both, Coding::gzip},                   // q=0 refuses
      {"br;q=0.000, gzip;q=0", both, Coding::identity},
      {"gzip;q=0.5, br;q=0.4", both, Coding::gzip},           // the higher rating wins
      {" gzip ; q=0.8 , br;Q=0.9", both, Coding::br},         // blanks and a capital Q
      {"*", both, Coding::br},                                // "*" rates the unnamed codings
      {"br;q=0, *", both, Coding::gzip},
      {"*;q=0", both, Coding::identity},
      {"identity", both, Coding::identity},                   // names neither coding
      {"br;q=0.5, identity", both, Coding::identity},         // the plain bytes named higher
      {"br, identity;q=0", both, Coding::br},
      {"gzip;q=1.5, br;q=abc", both, Coding::identity},       // unreadable weights say nothing
      {"gzip;level=9;q=0.2, br;q=0.1", both, Coding::gzip},   // other parameters are passed over
      {"gzip;q=0, gzip;q=0.3", gzip_only, Coding::gzip},      // named twice: its highest rating
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::choose_coding(c.accept, c.offer), c.want) << (c.accept ? *c.accept : "(none)");
  }
  // Several header lines count as one list.
  http::Request req = request_accepting("br;q=0");
  req.headers.emplace_back("accept-encoding", "gzip");
  EXPECT_EQ(http::choose_coding(req, {true, true}), Coding::gzip);
}

TEST(Compression, StreamsDecodeToWhatWasWrittenPieceByPiece) {
  std::string text = people_json(3000);
  std::mt19937 rng(3);
  std::string noise(70'000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  for (const std::string& input : {text, noise, std::string()}) {
    for (Coding coding : {Coding::gzip, Coding::br}) {
      http::Compressor c(coding);
      // Uneven pieces, some empty, some longer than the compressor's buffers.
      for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 + 1) {
        c.write(std::string_view(input).substr(at, step));
        c.write({});
      }
      const std::string coded = c.finish();
      EXPECT_EQ(decode(http::coding_name(coding), coded), input) << http::coding_name(coding);
      EXPECT_EQ(decode(http::coding_name(coding), http::compress(coding, input)), input);
    }
  }
  EXPECT_LT(http::compress(Coding::gzip, text).size(), text.size() / 4);
  EXPECT_LT(http::compress(Coding::br, text).size(), text.size() / 4);
}

TEST(Compression, LongJsonIsCompressedAndShortOrOtherAnswersAreNot) {
  const std::string long_json = people_json(400);
  ASSERT_GE(long_json.size(), http::kCompressFrom);
  for (auto [accept, want] : {std::pair{"br", "br"}, std::pair{"gzip", "gzip"}}) {
    http::Response r = http::Response::json(409, long_json);
    http::encode_answer(request_accepting(accept), r);
    EXPECT_EQ(r.header("content-encoding"), want);
    EXPECT_EQ(r.header("vary"), "Accept-Encoding");
    EXPECT_EQ(decode(r.header("content-encoding"), r.body), long_json);
  }
  // A client that takes no coding gets the plain text, still told that the answer varies.
  http::Response plain = http::Response::json(200, long_json);
  http::encode_answer(request_accepting(std::nullopt), plain);
  EXPECT_FALSE(plain.header("content-encoding"));
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  EXPECT_EQ(plain.body, long_json);

  // Below the threshold, another type, or a coding of the handler's own: left as they are.
  http::Response short_json = http::Response::json(200, long_json.substr(0, http::kCompressFrom - 1));
  http::Response text = http::Response::text(200, long_json);
  http::Response own = http::Response::json(200, long_json);
  own.set_header("content-encoding", "identity");
  for (http::Response* r : {&short_json, &text, &own}) {
    const std::string before = r->body;
    http::encode_answer(request_accepting("br, gzip"), *r);
    EXPECT_EQ(r->body, before);
    EXPECT_FALSE(r->header("vary"));
  }
  // A Vary the handler set is kept and extended.
  http::Response cors = http::Response::json(200, long_json);
  cors.set_header("vary", "origin");
  http::encode_answer(request_accepting("gzip"), cors);
  EXPECT_EQ(cors.header("vary"), "origin, Accept-Encoding");
}

TEST(Compression, AFileIsSentInTheStoredFormTheClientTakes) {
  // Stored forms are sent byte for byte: even bytes that are no real stream prove nothing was
  // compressed or decoded on the way.
  static constexpr std::string_view kGzip = "stored-gzip", kBr = "stored-br";
  auto file = [] {
    http::Response r = http::Response::text(200, "the plain file");
    r.stored = {kGzip, kBr};
    return r;
  };
  struct Case {
    std::optional<std::string> accept;
    std::string_view body;
    std::optional<std::string_view> coding;
  };
  for (const Case& c : {Case{"gzip, br", kBr, "br"}, Case{"gzip", kGzip, "gzip"},
                        Case{"br;q=0, gzip;q=0", "the plain file", std::nullopt},
                        Case{std::nullopt, "the plain file", std::nullopt}}) {
    http::Response r = file();
    http::encode_answer(request_accepting(c.accept), r);
    EXPECT_EQ(r.body, c.body) << c.accept.value_or("(none)");
    EXPECT_EQ(r.header("content-encoding"), c.coding);
    EXPECT_EQ(r.header("vary"), "Accept-Encoding");
    EXPECT_FALSE(r.has_stored_forms());
  }
  // A file stored with one form only: the other is never offered.
  http::Response only_gzip = file();
  only_gzip.stored.br = {};
  http::encode_answer(request_accepting("br"), only_gzip);
  EXPECT_EQ(only_gzip.body, "the plain file");
}

TEST(Compression, AJsonAnswerWrittenInPiecesCompressesOnceItIsLong) {
  const std::string text = people_json(800);
  for (auto accept : {std::optional<std::string>("gzip"), std::optional<std::string>("br"),
                      std::optional<std::string>()}) {
    http::JsonAnswer answer(request_accepting(accept));
    for (std::size_t at = 0; at < text.size(); at += 1000) answer.append(std::string_view(text).substr(at, 1000));
    http::Response r = answer.finish();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("content-encoding"), accept);
    EXPECT_EQ(r.header("vary"), "Accept-Encoding");
    EXPECT_EQ(decode(r.header("content-encoding"), r.body), text);
  }
  http::JsonAnswer small(request_accepting("gzip"));
  small.append("[1,");
  small.append("2]");
  http::Response r = small.finish();
  EXPECT_EQ(r.body, "[1,2]");
  EXPECT_FALSE(r.header("content-encoding"));
  EXPECT_FALSE(r.header("vary"));
}

boost::asio::awaitable<void> serve_until_closed(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

// One raw exchange on its own connection: the head (status line and headers) and the body.
struct RawAnswer {
  std::string head;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    std::string lower_head;
    for (char ch : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto at = lower_head.find("\r\n" + std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    auto start = head.find_first_not_of(' ', at + 3 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

RawAnswer exchange(std::uint16_t port, std::string_view method, std::string_view path,
                   std::optional<std::string_view> accept) {
  fakes::RawConnection c(port);
  std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  if (accept) req += "Accept-Encoding: " + std::string(*accept) + "\r\n";
  EXPECT_TRUE(c.send(req + "\r\n"));
  std::string got = c.read_until("\r\n\r\n\r\n\r\n--never--");  // until the server closes
  auto split = got.find("\r\n\r\n");
  if (split == std::string::npos) return {got, {}};
  return {got.substr(0, split), got.substr(split + 4)};
}

TEST(Compression, TheTransportSendsTheCodedBytesWithTheirLength) {
  runtime::Runtime rt(2);
  const std::string long_json = people_json(2000);
  auto router = std::make_shared<http::Router>();
  // One answer from the blocking pool, one from the loop, one file with stored forms.
  router->add("GET", "/plain", [&](const http::Request&) { return http::Response::json(200, long_json); });
  router->add_async("GET", "/async", [&](const http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::json(200, long_json);
  });
  static const std::string kStoredBr = http::compress(Coding::br, "a file's bytes, plain", 11);
  router->set_fallback([](const http::Request&) {
    http::Response r = http::Response::text(200, "a file's bytes, plain");
    r.stored.br = kStoredBr;
    return r;
  });
  auto bound = http::Listener::bind(rt.executor(), 0, "127.0.0.1");
  ASSERT_TRUE(bound) << bound.error();
  runtime::spawn(rt.executor(), serve_until_closed(*bound, router));
  const std::uint16_t port = bound->port();

  for (std::string path : {"/plain", "/async"}) {
    for (std::string coding : {"gzip", "br"}) {
      RawAnswer got = exchange(port, "GET", path, coding);
      EXPECT_EQ(got.header("content-encoding"), coding) << path << got.head;
      EXPECT_EQ(got.header("vary"), "Accept-Encoding");
      EXPECT_EQ(got.header("content-length"), std::to_string(got.body.size()));
      EXPECT_LT(got.body.size(), long_json.size() / 3);
      EXPECT_EQ(decode(coding, got.body), long_json);
      // HEAD names the length a GET sends, and sends nothing.
      RawAnswer head = exchange(port, "HEAD", path, coding);
      EXPECT_EQ(head.header("content-length"), std::to_string(got.body.size())) << head.head;
      EXPECT_EQ(head.header("content-encoding"), coding);
      EXPECT_TRUE(head.body.empty());
    }
    RawAnswer plain = exchange(port, "GET", path, std::nullopt);
    EXPECT_FALSE(plain.header("content-encoding"));
    EXPECT_EQ(plain.body, long_json);
  }
  RawAnswer file = exchange(port, "GET", "/icon.png", "br");
  EXPECT_EQ(file.header("content-encoding"), "br");
  EXPECT_EQ(file.body, kStoredBr);
  EXPECT_EQ(exchange(port, "GET", "/icon.png", "gzip").body, "a file's bytes, plain");

  bound->close();
  rt.shutdown();
}

}  // namespace
}  // namespace quorel::test
