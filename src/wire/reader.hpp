// The streaming JSON reader of the records: it reads straight from the text into the record
// types, with the exact refusal texts, the path of the failing value and its line and column.
//
// This header and reader.cpp use nothing newer than C++20 and no <expected>, so the fuzz target
// (clang + libFuzzer) compiles them as they are. The convenient entry points that answer
// std::expected live in wire/json.hpp.
#pragma once

#include "util/calendar.hpp"
#include "wire/short_text.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::wire {

class Writer;

// A failure while reading, as it leaves the reader (see ReadError for the public form).
struct Failure {
  bool syntax = false;            // malformed JSON (a web body answers 400) or a data error (422)
  // A data error that is the caller's value refused by its own reader (a date that is none): the
  // message is the reader's reason, which a web body answers as a refusal of its own.
  bool refusal = false;
  std::string message;            // the bare text: "missing field `uuid`"
  std::size_t position = 0;       // bytes consumed when the failure arose
  std::vector<std::string> path;  // innermost first: "uuid", "[2]", "args"
};

// The public form of a read failure.
struct ReadError {
  bool syntax = false;
  bool refusal = false;  // as Failure::refusal
  std::string message;
  std::string path;         // "args.items[2]"; empty for the record itself
  bool positioned = false;  // false when read from an already parsed value
  std::size_t line = 0;
  std::size_t column = 0;

  // "{path}: {message} at line L column C" (the path part only when the path is not empty,
  // the position only when the text was read).
  std::string detail() const;
  // "{message} at line L column C": the form of a remote reply or file that failed.
  std::string text() const;
};

enum class Source {
  text,    // a body, reply or file: syntax errors, positions, duplicate keys possible
  parsed,  // an already parsed value (desktop arguments, stored values): no positions
};

// The expected text of the record readers: "struct Name" (or "struct variant A::B").
struct FieldInfo;
struct RecordInfo;
struct EnumInfo;
struct TaggedInfo;
struct TypeDesc;  // wire/describe.hpp

class Reader {
 public:
  explicit Reader(std::string_view text, Source source = Source::text) : text_(text), source_(source) {}

  bool parsed() const { return source_ == Source::parsed; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return text_.size() - pos_; }

  // ---- failures ------------------------------------------------------------------------
  [[noreturn]] void syntax_error(std::string_view message) const;
  [[noreturn]] void syntax_error_at_next(std::string_view message);  // the offending byte counts
  [[noreturn]] void data_error(std::string message) const;
  // A data error that refuses the value by its reader's reason (Failure::refusal).
  [[noreturn]] void value_refusal(std::string reason) const;
  // "invalid type: {found}, expected {expected}", the found value being the next one (read
  // through when it is a scalar, so the position points past it).
  [[noreturn]] void wrong_type(std::string_view expected);

  // ---- scalars ---------------------------------------------------------------------------
  // Skips white space; true (and consumes it) when the next value is null.
  bool take_null();
  std::string read_string();
  // read_string into `out`, whose content it replaces (and whose storage it reuses).
  void read_string_into(std::string& out);
  // The usual string value in a single step: when the next value is a string without escapes or
  // faults, it replaces `out` and true is answered; otherwise nothing but white space is consumed
  // and the full reading (read_string_into) must follow.
  bool take_plain_string(std::string& out) {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t run = plain_run_end(pos_ + 1);
    if (run >= text_.size() || text_[run] != '"') return false;
    out.assign(text_.data() + pos_ + 1, run - pos_ - 1);
    pos_ = run + 1;
    return true;
  }
  // A string value seen in place: a view into the text when it holds no escape, else the decoded
  // text kept in `scratch`. For a value that keeps its own copy (a ShortText), which then needs no
  // std::string between. Valid while the text and `scratch` are.
  std::string_view read_string_view(std::string& scratch) {
    if (peek_class() != '"') wrong_type("a string");
    const std::size_t run = plain_run_end(pos_ + 1);
    if (run < text_.size() && text_[run] == '"') {
      const std::string_view out = text_.substr(pos_ + 1, run - pos_ - 1);
      pos_ = run + 1;
      return out;
    }
    scratch.clear();
    parse_string_into(scratch);
    return scratch;
  }
  bool read_bool();
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  double read_double();
  // Any number: 0 unsigned integer (u), 1 negative integer (i), 2 floating point (d).
  int read_number(std::uint64_t& u, std::int64_t& i, double& d);
  void read_unit();  // null only ("expected unit")

  // ---- arrays ----------------------------------------------------------------------------
  // Reads '[' or refuses with the wrong-type error naming `expected`.
  void array_begin(std::string_view expected);
  // True when another element follows (consumes the separator); false after consuming ']'.
  bool array_next(bool first);
  // The array form of a record has been read up to its last field: the array must end here.
  // `read` elements have been read; `first` when none was (the next one is not yet consumed).
  void array_end_exact(std::size_t read, bool first);

  // ---- objects ---------------------------------------------------------------------------
  void object_begin(std::string_view expected);
  // Reads the next key into `key` (its colon is object_colon's); false after consuming '}'.
  bool object_next_key(bool first, std::string& key);
  // The same, the key seen in place: a view into the text when it holds no escape, else into
  // `scratch`. Valid until the next key is read.
  bool object_next_key_view(bool first, std::string_view& key, std::string& scratch);
  // The same, trying first whether the key is exactly `likely` (a plain ASCII name without quote,
  // backslash or control character), which then needs no scan of its own; `is_likely` tells.
  bool object_next_key_likely(bool first, std::string_view likely, std::string_view& key, std::string& scratch,
                              bool& is_likely);
  void object_colon() {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      return;
    }
    colon_fault();
  }

  // Skips one well-formed value of any kind.
  void skip_value();
  // Reads any value into a generic JSON value.
  void read_json(nlohmann::json& out);
  void read_json(nlohmann::ordered_json& out);

  // Skips white space and says what comes next: one of "nulbt-0\"[{" classes, or '\0' at the
  // end. Digits and '-' answer '0'.
  char peek_class() {
    skip_ws();
    if (eof()) return '\0';
    const char c = text_[pos_];
    if (c == '-' || (c >= '0' && c <= '9')) return '0';
    switch (c) {
      case 'n':
      case 't':
      case 'f':
      case '"':
      case '[':
      case '{':
        return c;
      default:
        return '?';
    }
  }
  // After the top-level value of a strict read: only white space may follow.
  void expect_end();
  // The top-level value is missing entirely.
  bool at_end();

  // Nesting guard (127 levels allowed).
  void enter();
  void leave() { --depth_; }

  struct Mark {
    std::size_t pos;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void reset(Mark m) {
    pos_ = m.pos;
    depth_ = m.depth;
  }

 private:
  friend struct ReaderAccess;
  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }
  char peek_raw() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool eof() const { return pos_ >= text_.size(); }
  void parse_string_into(std::string& out);
  // From `from`, the first byte that ends a plain run of a string: a quote, a backslash, a
  // control character, a byte that starts no valid UTF-8 sequence, or the end of the text.
  std::size_t plain_run_end(std::size_t from) const;
  // Up to the key's opening quote; false after consuming '}'. Compact text (`{"` or `,"`) takes
  // the short way; everything else, faults included, the full one.
  bool object_key_start(bool first) {
    if (first) {
      if (pos_ < text_.size() && text_[pos_] == '"') return true;
    } else if (pos_ + 1 < text_.size() && text_[pos_] == ',' && text_[pos_ + 1] == '"') {
      ++pos_;
      return true;
    }
    return object_key_start_slow(first);
  }
  bool object_key_start_slow(bool first);
  [[noreturn]] void colon_fault();
  // After the key's opening quote: the key as in object_next_key_view.
  bool object_key_rest(std::string_view& key, std::string& scratch);
  void skip_string();
  void expect_ident(std::string_view rest);
  struct Number {
    enum Kind { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  Number parse_number();
  std::string found_text();  // consumes a scalar; describes the next value

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Source source_;
};

// A text in double quotes with the quote, the backslash and control characters escaped
// (a\b is shown as "a\\b"): the found-value form of error texts and of logged reports.
std::string debug_quoted(std::string_view text);

// ---- value readers (one overload per value kind) ------------------------------------------
void read_value(Reader& r, std::string& v);
void read_value(Reader& r, ShortText& v);
// A date ("%Y-%m-%d") and an instant (RFC 3339) are read from their texts by their one reader; a
// text that does not read is refused with the reader's reason ("input is out of range", ...).
void read_value(Reader& r, std::chrono::year_month_day& v);
void read_value(Reader& r, util::OffsetInstant& v);
// An instant that keeps the text it was given in, refused as an OffsetInstant is.
void read_value(Reader& r, util::StoredInstant& v);
// Any text, kept as given, with its instant when it reads.
void read_value(Reader& r, util::InstantText& v);
void read_value(Reader& r, util::UtcStamp& v);
// Any text, kept as given: its command judges it (util::GivenDate, util::GivenInstant); anything
// but a text is refused as a text would be. Declared where the calendar declares them: a
// compiler without std::expected (the reader's fuzz target) sees only their names.
#if defined(__cpp_lib_expected)
void read_value(Reader& r, util::GivenDate& v);
void read_value(Reader& r, util::GivenInstant& v);
// A date a request names: refused (Failure::refusal) with the date reader's reason when its text
// is none.
void read_value(Reader& r, util::RequestDate& v);
// A wall-clock bound a request names, refused the same way.
void read_value(Reader& r, util::RequestWallClock& v);
#endif
void read_value(Reader& r, bool& v);
void read_value(Reader& r, std::int32_t& v);
void read_value(Reader& r, std::int64_t& v);
void read_value(Reader& r, std::uint8_t& v);
void read_value(Reader& r, std::uint16_t& v);
void read_value(Reader& r, std::uint32_t& v);
void read_value(Reader& r, std::uint64_t& v);
void read_value(Reader& r, double& v);
void read_value(Reader& r, nlohmann::json& v);
void read_value(Reader& r, nlohmann::ordered_json& v);

// Reads into a value just made as T{} (a list's new element, an optional's new value): a record
// then does not make itself afresh a second time before its keys are read, which was an eighth
// of reading a list of records. Records declare their own; every other kind reads as read_value.
template <class T>
void read_new_value(Reader& r, T& v) {
  read_value(r, v);
}

// Calls `element` once per element, adding "[i]" to the path of a failure inside it.
void read_array(Reader& r, void* ctx, void (*element)(Reader&, void* ctx));
void read_map(Reader& r, void* ctx, void (*entry)(Reader&, void* ctx, std::string&& key));

// After the first element of an array: how many more the rest of the text could hold if they
// were as long as the first, when keeping that many costs no more than a few times the text
// itself; 0 otherwise.
std::size_t likely_more_elements(const Reader& r, std::size_t first_start, std::size_t element_size);

template <class T>
void read_value(Reader& r, std::vector<T>& v) {
  v.clear();
  struct Ctx {
    std::vector<T>* vec;
    bool estimated = false;
  } ctx{&v};
  read_array(r, &ctx, [](Reader& rd, void* p) {
    auto& c = *static_cast<Ctx*>(p);
    auto& vec = *c.vec;
    const std::size_t start = rd.position();
    vec.emplace_back();
    read_new_value(rd, vec.back());
    // Room for the rest at once rather than by doubling: long lists of records would otherwise be
    // moved a dozen times.
    if (!c.estimated) {
      c.estimated = true;
      if (std::size_t more = likely_more_elements(rd, start, sizeof(T))) vec.reserve(vec.size() + more);
    }
  });
  if (v.capacity() > 2 * v.size() + 16) v.shrink_to_fit();
}

template <class T>
void read_value(Reader& r, std::map<std::string, T>& v) {
  v.clear();
  read_map(r, &v, [](Reader& rd, void* ctx, std::string&& key) {
    auto& m = *static_cast<std::map<std::string, T>*>(ctx);
    T value{};
    read_new_value(rd, value);
    m.insert_or_assign(std::move(key), std::move(value));
  });
}

template <class T>
void read_value(Reader& r, std::optional<T>& v) {
  if (r.take_null()) {
    v.reset();
    return;
  }
  v.emplace();
  read_new_value(r, *v);
}

// ---- enumerations ---------------------------------------------------------------------------
struct EnumInfo {
  std::string_view name;
  const std::string_view* texts;
  std::size_t count;
};
// Reads an enumeration's text (or its one-key object form); answers the text's index.
std::size_t read_enum(Reader& r, const EnumInfo& info);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(const std::string_view* texts, std::size_t count);

// ---- records --------------------------------------------------------------------------------
enum FieldFlag : unsigned {
  kOptional = 1u << 0,   // a std::optional member: absent and null mean no value
  kDefault = 1u << 1,    // absent keeps the member's default; may be left off at the end of the array form
  kLeaveOff = 1u << 2,   // an optional value that may be left off at the end of the array form
  kOmitNone = 1u << 3,   // written: left out when it has no value (otherwise written as null)
  kFlatten = 1u << 4,    // a nested record whose keys stand in this record's object
  kSkipWrite = 1u << 5,  // read only, never written
};

// The members the record reader fills in place, without going through `read`.
enum class FieldKind : unsigned char { other, string, optional_string, short_text, optional_short_text, i32, optional_i32, i64, optional_i64 };

struct FieldInfo {
  std::string_view name;
  std::string_view alias;  // a second accepted spelling, or empty
  unsigned flags = 0;
  void (*read)(Reader&, void* record) = nullptr;
  // A text or integer member (or an optional one) and where it sits: the usual plain string or
  // short integer is stored there at once; anything else goes through `read`.
  FieldKind kind = FieldKind::other;
  std::size_t member_offset = 0;  // bytes from the record's start
  void (*write)(Writer&, const void* record) = nullptr;
  bool (*is_none)(const void* record) = nullptr;
  // kFlatten: the nested record and where it sits.
  const RecordInfo& (*nested)() = nullptr;
  void* (*locate)(void* record) = nullptr;
  const void* (*locate_const)(const void* record) = nullptr;
  // The member's form, for the tools that write other languages' types (wire/describe.hpp).
  const TypeDesc& (*type)() = nullptr;
};

struct RecordInfo {
  RecordInfo(std::string_view name, std::initializer_list<FieldInfo> fields);

  std::string name;
  std::string expected;  // "struct Name"
  std::vector<FieldInfo> fields;
  bool has_flatten = false;
  // No two fields share a name or alias: a key can be looked for from any field on.
  bool distinct_keys = true;
  // Without flattened fields and with at most 64: a bit for each field that must be given.
  std::uint64_t required_bits = 0;
  // Every name and alias is plain ASCII without quote, backslash or control character.
  bool plain_names = true;
};

// Reads a record (object or array form). `expected` overrides the record's expected text;
// `skip_key` is a key that is ignored (the tag of a tagged record).
void read_record(Reader& r, const RecordInfo& info, void* record, std::string_view expected = {},
                 std::string_view skip_key = {});

// ---- tagged records (the kind in a key of the same object) -----------------------------------
struct TaggedInfo {
  std::string name;  // "TenantCheckResponse"
  std::string tag;   // "status"
  struct Alternative {
    std::string_view text;
    const RecordInfo& (*info)();
    void* (*emplace)(void* record);             // makes this alternative current; its address
    const void* (*get)(const void* record);     // the current alternative's address
    std::string expected;                        // "struct variant Name::Alt"
  };
  std::vector<Alternative> alternatives;
  std::size_t (*index)(const void* record) = nullptr;
  std::vector<std::string_view> texts;
};
void read_tagged(Reader& r, const TaggedInfo& info, void* record);

// ---- whole texts --------------------------------------------------------------------------
enum class ReadMode {
  strict,  // a web body, a remote reply or a file: only white space may follow the value
  parsed,  // the text of an already parsed value: errors without position
};
// Reads one value with `read`; nothing on success, the error otherwise.
std::optional<ReadError> read_into(std::string_view text, ReadMode mode, void* out, void (*read)(Reader&, void*));

}  // namespace quorel::wire
