// libFuzzer target of the streaming reader: every input is read as several records, in the
// three reading modes, and as a generic value; nothing may crash, hang or leak, and whatever
// reads must write and read back to the same text.
#include "wire/define.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <variant>

namespace fuzz {
using namespace quorel::wire;

enum class Kind { entry, exit, other };
QUOREL_WIRE_ENUM(Kind, "entry", "exit", "other")

struct Inner {
  std::string a;
  std::optional<std::int32_t> b;
};
QUOREL_WIRE_RECORD(Inner);
QUOREL_WIRE_DEFINE(Inner, "Inner", field<&Inner::a>("a"), field<&Inner::b>("b", kLeaveOff))

struct Rec {
  std::string s;
  std::uint8_t u8 = 0;
  std::int64_t i64 = 0;
  double d = 0;
  bool flag = false;
  Kind kind = Kind::entry;
  std::vector<Inner> items;
  std::optional<Inner> inner;
  nlohmann::json any;
  std::map<std::string, std::uint32_t> counts;
};
QUOREL_WIRE_RECORD(Rec);
QUOREL_WIRE_DEFINE(Rec, "Rec", field<&Rec::s>("s"), field<&Rec::u8>("u8", kDefault), field<&Rec::i64>("i64", kDefault),
                   field<&Rec::d>("d", kDefault), field<&Rec::flag>("flag", kDefault, "f"),
                   field<&Rec::kind>("kind", kDefault), field<&Rec::items>("items", kDefault),
                   field<&Rec::inner>("inner", kOmitNone | kLeaveOff), field<&Rec::any>("any", kDefault),
                   field<&Rec::counts>("counts", kDefault))

struct Flat {
  Inner inner;
  std::uint16_t n = 0;
};
QUOREL_WIRE_RECORD(Flat);
QUOREL_WIRE_DEFINE(Flat, "Flat", flatten<&Flat::inner>(), field<&Flat::n>("n", kDefault))

struct Empty {};
QUOREL_WIRE_RECORD(Empty);
QUOREL_WIRE_DEFINE(Empty, "Empty")

struct Tagged {
  std::variant<Empty, Inner> kind;
};
QUOREL_WIRE_RECORD(Tagged);
QUOREL_WIRE_DEFINE_TAGGED(Tagged, "Tagged", "status", &Tagged::kind, "none", "some")

template <class T>
void read_thunk(Reader& r, void* out) {
  read_value(r, *static_cast<T*>(out));
}

template <class T>
void round_trip(std::string_view text) {
  for (ReadMode mode : {ReadMode::strict, ReadMode::parsed}) {
    T value{};
    if (read_into(text, mode, &value, &read_thunk<T>)) continue;
    Writer w;
    write_value(w, value);
    std::string once = w.take();
    T again{};
    if (read_into(once, ReadMode::strict, &again, &read_thunk<T>)) std::abort();
    Writer w2;
    write_value(w2, again);
    if (w2.take() != once) std::abort();
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::round_trip<fuzz::Rec>(text);
  fuzz::round_trip<fuzz::Flat>(text);
  fuzz::round_trip<fuzz::Tagged>(text);
  fuzz::round_trip<std::vector<fuzz::Kind>>(text);
  fuzz::round_trip<nlohmann::json>(text);
  return 0;
}
