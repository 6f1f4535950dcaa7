// The field table of a record: include only in the .cpp that defines a record's wire form
// (see wire/record.hpp for an example).
#pragma once

#include "wire/describe.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorel::wire {

namespace detail {
template <class>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using cls = C;
  using type = M;
};
template <class>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class M>
constexpr FieldKind field_kind() {
  if constexpr (std::is_same_v<M, std::string>) return FieldKind::string;
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return FieldKind::optional_string;
  else if constexpr (std::is_same_v<M, ShortText>) return FieldKind::short_text;
  else if constexpr (std::is_same_v<M, std::optional<ShortText>>) return FieldKind::optional_short_text;
  else if constexpr (std::is_same_v<M, std::int32_t>) return FieldKind::i32;
  else if constexpr (std::is_same_v<M, std::optional<std::int32_t>>) return FieldKind::optional_i32;
  else if constexpr (std::is_same_v<M, std::int64_t>) return FieldKind::i64;
  else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return FieldKind::optional_i64;
  else return FieldKind::other;
}
}  // namespace detail

// One key of a record. `flags` are FieldFlag bits (kDefault, kLeaveOff, kOmitNone, kSkipWrite);
// kOptional is set by itself for a std::optional member.
template <auto MP>
FieldInfo field(std::string_view name, unsigned flags = 0, std::string_view alias = {}) {
  using C = typename detail::member_traits<decltype(MP)>::cls;
  using M = typename detail::member_traits<decltype(MP)>::type;
  FieldInfo f;
  f.name = name;
  f.alias = alias;
  f.flags = flags | (detail::is_optional_v<M> ? kOptional : 0u);
  f.type = &describe<M>;
  f.read = [](Reader& r, void* o) { read_value(r, static_cast<C*>(o)->*MP); };
  if constexpr (detail::field_kind<M>() != FieldKind::other) {
    f.kind = detail::field_kind<M>();
    // The member's place in its record, taken from a record made for it: reading it is then an
    // addition rather than a call through a pointer for every value read.
    const C probe{};
    f.member_offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*MP)) -
                                               reinterpret_cast<const char*>(&probe));
  }
  f.write = [](Writer& w, const void* o) { write_value(w, static_cast<const C*>(o)->*MP); };
  f.is_none = [](const void* o) {
    if constexpr (detail::is_optional_v<M>) return !(static_cast<const C*>(o)->*MP).has_value();
    else return false;
  };
  return f;
}

// A nested record whose keys stand directly in this record's object (read and written).
// A record with a flattened member has no array form.
template <auto MP>
FieldInfo flatten() {
  using C = typename detail::member_traits<decltype(MP)>::cls;
  using M = typename detail::member_traits<decltype(MP)>::type;
  FieldInfo f;
  f.flags = kFlatten;
  f.nested = []() -> const RecordInfo& { return wire_record_info(static_cast<const M*>(nullptr)); };
  f.locate = [](void* o) -> void* { return &(static_cast<C*>(o)->*MP); };
  f.locate_const = [](const void* o) -> const void* { return &(static_cast<const C*>(o)->*MP); };
  return f;
}

namespace detail {
template <auto MP, std::size_t... I>
void add_alternatives(TaggedInfo& t, std::initializer_list<std::string_view> texts, std::index_sequence<I...>) {
  using C = typename member_traits<decltype(MP)>::cls;
  using V = typename member_traits<decltype(MP)>::type;
  auto it = texts.begin();
  (t.alternatives.push_back(TaggedInfo::Alternative{
       *it++,
       []() -> const RecordInfo& {
         return wire_record_info(static_cast<const std::variant_alternative_t<I, V>*>(nullptr));
       },
       [](void* o) -> void* { return &(static_cast<C*>(o)->*MP).template emplace<I>(); },
       [](const void* o) -> const void* { return &std::get<I>(static_cast<const C*>(o)->*MP); },
       {}}),
   ...);
}
}  // namespace detail

// A record whose kind is the text in the key `tag` of the same object; MP is a std::variant
// member whose alternatives are records, one per text, in order.
template <auto MP>
TaggedInfo tagged(std::string_view name, std::string_view tag, std::initializer_list<std::string_view> texts) {
  using C = typename detail::member_traits<decltype(MP)>::cls;
  using V = typename detail::member_traits<decltype(MP)>::type;
  static_assert(std::variant_size_v<V> > 0);
  TaggedInfo t;
  t.name = std::string(name);
  t.tag = std::string(tag);
  detail::add_alternatives<MP>(t, texts, std::make_index_sequence<std::variant_size_v<V>>{});
  for (auto& alt : t.alternatives) {
    alt.expected = "struct variant " + t.name + "::" + alt.info().name;
    t.texts.push_back(alt.text);
  }
  t.index = [](const void* o) -> std::size_t { return (static_cast<const C*>(o)->*MP).index(); };
  return t;
}

void write_record(Writer& w, const RecordInfo& info, const void* record);
void write_tagged(Writer& w, const TaggedInfo& info, const void* record);

}  // namespace quorel::wire

// The reading and writing functions of a record or tagged record T: INFO is the function that
// answers its description, READ and WRITE the wire functions that walk it.
#define QUOREL_WIRE_DEFINE_VALUE_IO(T, INFO, READ, WRITE)                                     \
  void read_new_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value) {      \
    ::quorel::wire::READ(quorel_wire_reader, INFO(static_cast<const T*>(nullptr)), &quorel_wire_value); \
  }                                                                                            \
  void read_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value) {          \
    quorel_wire_value = T{};                                                                   \
    read_new_value(quorel_wire_reader, quorel_wire_value);                                     \
  }                                                                                            \
  void write_value(::quorel::wire::Writer& quorel_wire_writer, const T& quorel_wire_value) {   \
    ::quorel::wire::WRITE(quorel_wire_writer, INFO(static_cast<const T*>(nullptr)), &quorel_wire_value); \
  }

#define QUOREL_WIRE_DEFINE(T, NAME, ...)                                                       \
  const ::quorel::wire::RecordInfo& wire_record_info(const T*) {                               \
    static const ::quorel::wire::RecordInfo info{NAME, {__VA_ARGS__}};                          \
    return info;                                                                               \
  }                                                                                            \
  QUOREL_WIRE_DEFINE_VALUE_IO(T, wire_record_info, read_record, write_record)

// A tagged record (declared with QUOREL_WIRE_TAGGED_RECORD): T holds one std::variant member
// MEMBER; TEXTS are the tag texts in the order of the variant's alternatives, each alternative a
// record declared with QUOREL_WIRE_DEFINE.
#define QUOREL_WIRE_DEFINE_TAGGED(T, NAME, TAG, MEMBER, ...)                                   \
  const ::quorel::wire::TaggedInfo& wire_tagged_info(const T*) {                              \
    static const ::quorel::wire::TaggedInfo info = ::quorel::wire::tagged<MEMBER>(NAME, TAG, {__VA_ARGS__}); \
    return info;                                                                               \
  }                                                                                            \
  QUOREL_WIRE_DEFINE_VALUE_IO(T, wire_tagged_info, read_tagged, write_tagged)
