// quorel-embedgen: turns the three user-interface builds into sources of the program.
//
//   quorel-embedgen --desktop DIR --web DIR --screen DIR --out OUTDIR
//
// From the desktop build: the asset set (each file one Brotli stream and, when smaller by a tenth,
// its gzip form for the browsers the loopback bridge serves; a perfect-hash index keyed by
// "/" + path, a CSP hash token per script, the inline scripts' and styles' tokens per page).
// From the web and screen builds: plain file trees, each file with its Brotli and gzip forms when
// they are smaller by a tenth (made here at the formats' highest levels, so the servers send
// them as they are; the larger files' gzip forms by Zopfli). Each compressed form is kept in a
// cache folder under its file's digest, so a rebuild compresses only the files that changed.
// Each bundle's bytes go into one blob file
// that the generated source pulls in with .incbin, and the generated source holds only the index:
// a giant array literal would cost the compiler far more than the bytes are worth.
// Files are written only when their contents change, so an unchanged UI rebuilds nothing.
#include "util/base64.hpp"
#include "util/siphash.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using quorel::util::Displacement;

namespace {

constexpr std::uint64_t kIndexKey = 0xe09129f7ea9fee74ULL;

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "quorel-embedgen: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& contents) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    if (read_file(p) == contents) return;
  }
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + tmp.string());
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) fail("sha256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string csp_token(std::string_view bytes) { return "'sha256-" + quorel::util::base64_encode(sha256(bytes)) + "'"; }

std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// One gzip member at zlib's highest level and memory.
std::string zlib_gzip(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2 failed");
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("gzip compression failed");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Zopfli takes about a second for 100 KiB where zlib takes milliseconds, and saves 3 to 5 % of
// the gzip form of a script or style sheet of 30 KiB or more but only tens of bytes of a smaller
// one; past 5 iterations the main script's form shrinks by 0.03 % more (docs/build.md).
constexpr std::size_t kZopfliFrom = 32 * 1024;
constexpr int kZopfliIterations = 5;

std::string zopfli_gzip(std::string_view bytes) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = kZopfliIterations;
  unsigned char* out = nullptr;
  std::size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_GZIP, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                 &out, &size);
  if (out == nullptr) fail("zopfli compression failed");
  std::string packed(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return packed;
}

// One gzip member, the smaller of zlib's and (for a large file) Zopfli's.
std::string gzip(std::string_view bytes) {
  std::string best = zlib_gzip(bytes);
  if (bytes.size() >= kZopfliFrom) {
    std::string z = zopfli_gzip(bytes);
    if (z.size() < best.size()) best = std::move(z);
  }
  return best;
}

// The compressed forms of earlier runs, one file each under the plain bytes' digest and the
// form's name (which names its settings, so that changed settings miss). A run keeps the entries
// it used and removes the rest.
struct PackCache {
  fs::path dir;
  std::set<std::string> used;

  std::string get(const std::string& form, std::string_view bytes, std::string (*make)(std::string_view)) {
    std::string name = hex(sha256(bytes)) + "." + form;
    used.insert(name);
    fs::path p = dir / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return read_file(p);
    std::string packed = make(bytes);
    write_if_changed(p, packed);
    return packed;
  }

  void prune() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (!used.contains(e.path().filename().string())) fs::remove(e.path(), ec);
    }
  }
};

PackCache* g_cache = nullptr;

// The file's Brotli and gzip forms, from the cache when an earlier run made them.
std::string brotli_form(std::string_view bytes) { return g_cache->get("br11", bytes, brotli); }
std::string gzip_form(std::string_view bytes) {
  return g_cache->get(bytes.size() >= kZopfliFrom ? "gz-zopfli" + std::to_string(kZopfliIterations) : "gz9", bytes,
                      gzip);
}

// A compressed form worth storing: at most nine tenths of the plain bytes.
bool worth_storing(std::string_view packed, std::string_view plain) { return packed.size() * 10 <= plain.size() * 9; }

// A C++ string literal of arbitrary bytes.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Files below `root`, as "/"-separated relative paths, byte-sorted.
std::vector<std::string> list_files(const fs::path& root) {
  if (!fs::is_directory(root)) fail(root.string() + " is not a directory");
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) fail(root.string() + " holds no file");
  return out;
}

// The blob of one bundle and the generated source's prologue that pulls it in.
struct Blob {
  std::string symbol;
  std::string bytes;
  std::size_t add(std::string_view b) {
    std::size_t off = bytes.size();
    bytes += b;
    return off;
  }
};

std::string blob_prologue(const Blob& blob, const fs::path& blob_path) {
  std::ostringstream o;
  // The digest makes the unit's text change with the blob, so no compiler cache can hand back an
  // object built from older bytes.
  o << "asm(\".section .rodata." << blob.symbol << ",\\\"a\\\",@progbits\\n\"\n"
    << "    \".balign 16\\n\"\n"
    << "    \".globl " << blob.symbol << "\\n\"\n"
    << "    \".hidden " << blob.symbol << "\\n\"\n"
    << "    \"" << blob.symbol << ":\\n\"\n"
    << "    \".incbin \\\"" << blob_path.string() << "\\\"\\n\"\n"
    << "    \".byte 0\\n\"\n"
    << "    \".previous\\n\");\n"
    << "extern \"C\" const char " << blob.symbol << "[];\n"
    << "[[maybe_unused]] static constexpr char kBlobSha256_" << blob.symbol << "[] = \"" << hex(sha256(blob.bytes))
    << "\";\n\n";
  return o.str();
}

std::string view_of(const Blob& blob, std::size_t off, std::size_t len) {
  return "std::string_view(" + blob.symbol + " + " + std::to_string(off) + ", " + std::to_string(len) + ")";
}

std::string displacement_array(const std::string& name, const std::vector<Displacement>& d) {
  std::ostringstream o;
  o << "constexpr util::Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < d.size(); ++i) o << (i % 6 ? " " : "\n    ") << "{" << d[i].first << "u, " << d[i].second << "u},";
  o << "\n};\n";
  return o.str();
}

struct Token {
  bool style = false;
  std::string text;
};

// The tokens of a page's inline scripts (no src attribute) and inline styles.
std::vector<Token> inline_tokens(std::string_view html) {
  std::vector<Token> out;
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  std::string low = lower(html);
  for (const char* tag : {"script", "style"}) {
    std::string open = std::string("<") + tag, close = std::string("</") + tag;
    std::size_t pos = 0;
    while ((pos = low.find(open, pos)) != std::string::npos) {
      std::size_t after = pos + open.size();
      if (after < low.size() && std::isalnum(static_cast<unsigned char>(low[after]))) {
        pos = after;
        continue;
      }
      std::size_t gt = low.find('>', after);
      if (gt == std::string::npos) break;
      std::string attrs = low.substr(after, gt - after);
      std::size_t end = low.find(close, gt + 1);
      if (end == std::string::npos) break;
      bool external = std::string_view(tag) == "script" && (attrs.find(" src=") != std::string::npos ||
                                                            attrs.find("\tsrc=") != std::string::npos ||
                                                            attrs.find("\nsrc=") != std::string::npos);
      std::string_view body = html.substr(gt + 1, end - gt - 1);
      if (!external && !body.empty()) out.push_back({std::string_view(tag) == "style", csp_token(body)});
      pos = end + close.size();
    }
  }
  return out;
}

std::string token_array(const std::string& name, const std::vector<Token>& tokens) {
  if (tokens.empty()) return "constexpr std::span<const HashToken> " + name + "{};\n";
  std::ostringstream o;
  o << "constexpr HashToken " << name << "[] = {\n";
  for (const auto& t : tokens) {
    o << "    {HashToken::Kind::" << (t.style ? "style" : "script") << ", " << literal(t.text) << "},\n";
  }
  o << "};\n";
  return o.str();
}

// The key added when a set's keys admit no index. With a power-of-two number of entries the slot
// depends only on the hashes' low bits, and two keys that agree there can never part; one entry
// more breaks that. Nothing links to it and it holds no bytes.
constexpr std::string_view kPaddingKey = "/.index-padding";

std::optional<quorel::util::PerfectHash> try_index(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  return quorel::util::build_perfect_hash(kIndexKey, views);
}

quorel::util::PerfectHash index_of(const std::vector<std::string>& keys) {
  auto ph = try_index(keys);
  if (!ph) fail("no perfect hash found for the keys");
  // Every key must find itself under the lookup the program runs.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (quorel::util::perfect_hash_slot(kIndexKey, ph->displacements, keys.size(), keys[i]) != ph->slot_of[i])
      fail("key does not resolve to itself: " + keys[i]);
  }
  std::vector<bool> used(keys.size(), false);
  for (auto s : ph->slot_of) {
    if (used[s]) fail("two keys share a slot");
    used[s] = true;
  }
  return *ph;
}

void generate_desktop(const fs::path& dir, const fs::path& out_dir) {
  auto files = list_files(dir);
  Blob blob{"quorel_desktop_assets_blob", {}};
  std::vector<std::string> keys;
  struct Stored {
    std::size_t off, len, size;
    std::size_t gz_off = 0, gz_len = 0;  // no gzip form: 0 bytes
  };
  std::vector<Stored> stored;
  std::vector<Token> scripts;
  std::vector<std::pair<std::string, std::vector<Token>>> pages;
  for (const auto& rel : files) {
    std::string bytes = read_file(dir / rel);
    std::string key = "/" + rel;
    std::string packed = brotli_form(bytes);
    stored.push_back({blob.add(packed), packed.size(), bytes.size()});
    if (std::string gz = gzip_form(bytes); worth_storing(gz, bytes)) {
      stored.back().gz_off = blob.add(gz);
      stored.back().gz_len = gz.size();
    }
    keys.push_back(key);
    if (key.ends_with(".js")) scripts.push_back({false, csp_token(bytes)});
    if (key.ends_with(".html")) pages.emplace_back(key, inline_tokens(bytes));
  }
  if (!try_index(keys)) {
    std::string none = brotli("");
    stored.push_back({blob.add(none), none.size(), 0});
    keys.emplace_back(kPaddingKey);
  }
  auto ph = index_of(keys);
  std::vector<std::size_t> at(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) at[ph.slot_of[i]] = i;

  std::vector<std::string> page_keys;
  for (const auto& p : pages) page_keys.push_back(p.first);

  fs::path blob_path = fs::absolute(out_dir / "desktop_assets.bin");
  std::ostringstream o;
  o << "// Generated by quorel-embedgen from the desktop UI build; do not edit.\n"
    << "#include \"desktop/assets.hpp\"\n\n"
    << blob_prologue(blob, blob_path) << "namespace quorel::desktop {\nnamespace {\n\n";
  o << displacement_array("kDisplacements", ph.displacements);
  o << "constinit const AssetEntry kEntries[] = {\n";
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    std::size_t i = at[slot];
    o << "    {" << literal(keys[i]) << ", " << view_of(blob, stored[i].off, stored[i].len) << ", " << stored[i].size
      << "u, " << (stored[i].gz_len ? view_of(blob, stored[i].gz_off, stored[i].gz_len) : std::string("{}")) << "},\n";
  }
  o << "};\n";
  o << token_array("kScriptHashes", scripts);
  if (pages.empty()) {
    o << "constexpr std::span<const util::Displacement> kPageDisplacements{};\n"
      << "constexpr std::span<const PageHashes> kPageEntries{};\n";
  } else {
    if (!try_index(page_keys)) {
      page_keys.emplace_back(kPaddingKey);
      pages.emplace_back(std::string(kPaddingKey), std::vector<Token>{});
    }
    auto pph = index_of(page_keys);
    std::vector<std::size_t> pat(page_keys.size());
    for (std::size_t i = 0; i < page_keys.size(); ++i) pat[pph.slot_of[i]] = i;
    for (std::size_t i = 0; i < pages.size(); ++i) o << token_array("kPageTokens" + std::to_string(i), pages[i].second);
    o << displacement_array("kPageDisplacements", pph.displacements);
    o << "constexpr PageHashes kPageEntries[] = {\n";
    for (std::size_t slot = 0; slot < pages.size(); ++slot) {
      std::size_t i = pat[slot];
      o << "    {" << literal(pages[i].first) << ", kPageTokens" << i << "},\n";
    }
    o << "};\n";
  }
  o << "constinit const AssetSet kEmbeddedSet{0x" << std::hex << kIndexKey << std::dec
    << "ULL, kDisplacements, kEntries, kScriptHashes, kPageDisplacements, kPageEntries};\n\n"
    << "}  // namespace\n\nconst AssetSet& embedded_asset_set() { return kEmbeddedSet; }\n\n"
    << "}  // namespace quorel::desktop\n";
  write_if_changed(blob_path, blob.bytes);
  write_if_changed(out_dir / "desktop_assets.cpp", o.str());
}

// One directory of a tree: its entries' declarations come first, then its own array.
struct TreeWriter {
  const fs::path& root;
  Blob& blob;
  std::ostringstream decls;
  int counter = 0;

  // Writes the array of `rel`'s entries and answers its name (or "{}" when empty).
  std::string directory(const std::string& rel) {
    fs::path dir = rel.empty() ? root : root / rel;
    std::vector<std::pair<std::string, bool>> children;  // path, is directory
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      std::string path = rel.empty() ? name : rel + "/" + name;
      if (e.is_directory()) children.emplace_back(path, true);
      else if (e.is_regular_file()) children.emplace_back(path, false);
    }
    std::sort(children.begin(), children.end());
    std::vector<std::string> lines;
    for (const auto& [path, is_dir] : children) {
      if (is_dir) {
        std::string sub = directory(path);
        lines.push_back("    {util::TreeEntry::Kind::directory, " + literal(path) + ", " + sub + ", {}, {}, {}},\n");
      } else {
        std::string bytes = read_file(root / path);
        std::size_t off = blob.add(bytes);
        std::string forms;
        for (const std::string& packed : {gzip_form(bytes), brotli_form(bytes)}) {
          if (worth_storing(packed, bytes)) {
            forms += ", " + view_of(blob, blob.add(packed), packed.size());
          } else {
            forms += ", {}";
          }
        }
        lines.push_back("    {util::TreeEntry::Kind::file, " + literal(path) + ", {}, " +
                        view_of(blob, off, bytes.size()) + forms + "},\n");
      }
    }
    if (lines.empty()) return "{}";
    std::string name = "kDir" + std::to_string(counter++);
    decls << "constinit const util::TreeEntry " << name << "[] = {\n";
    for (const auto& l : lines) decls << l;
    decls << "};\n";
    return name;
  }
};

void generate_tree(const std::string& function, const fs::path& dir, const fs::path& out_dir, const std::string& base) {
  list_files(dir);  // refuses a missing or empty build
  Blob blob{"quorel_" + base + "_blob", {}};
  TreeWriter w{dir, blob, {}, 0};
  std::string root = w.directory("");
  fs::path blob_path = fs::absolute(out_dir / (base + ".bin"));
  std::ostringstream o;
  o << "// Generated by quorel-embedgen from a LAN UI build; do not edit.\n"
    << "#include \"util/file_tree.hpp\"\n\n"
    << blob_prologue(blob, blob_path) << "namespace quorel {\nnamespace {\n\n"
    << w.decls.str() << "constinit const util::FileTree kTree{" << root << "};\n\n"
    << "}  // namespace\n\nconst util::FileTree& util::" << function << "() { return kTree; }\n\n"
    << "}  // namespace quorel\n";
  write_if_changed(blob_path, blob.bytes);
  write_if_changed(out_dir / (base + ".cpp"), o.str());
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  for (const char* need : {"--desktop", "--web", "--screen", "--out"}) {
    if (!opts.contains(need)) {
      std::cerr << "usage: quorel-embedgen --desktop DIR --web DIR --screen DIR --out OUTDIR\n";
      return 2;
    }
  }
  fs::path out = opts["--out"];
  fs::create_directories(out);
  PackCache cache{out / "packed", {}};
  fs::create_directories(cache.dir);
  g_cache = &cache;
  generate_desktop(opts["--desktop"], out);
  generate_tree("web_shell_bundle", opts["--web"], out, "web_shell_tree");
  generate_tree("screen_app_bundle", opts["--screen"], out, "screen_app_tree");
  cache.prune();
  return 0;
}
