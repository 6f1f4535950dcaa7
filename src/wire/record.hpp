// Declaring a record for the wire: include this header next to the struct.
//
// A record is declared once. The header names it, the .cpp of the same area lists its keys:
//
//   // people/records.hpp
//   #include "wire/record.hpp"
//   struct UserData {
//     std::int64_t id = 0;                   // required: not optional, no kDefault
//     std::string username;
//     std::optional<std::string> rem_name;   // optional: absent and null mean no value
//   };
//   QUOREL_WIRE_RECORD(UserData);
//
//   // people/records.cpp
//   #include "wire/define.hpp"
//   QUOREL_WIRE_DEFINE(UserData, "UserData",
//       wire::field<&UserData::id>("id"),
//       wire::field<&UserData::username>("username"),
//       wire::field<&UserData::rem_name>("rem_name", wire::kLeaveOff));
//
// The list's order is the declaration order: the order of the keys written, of the array form
// and of the settling of absent keys. Enumerations are declared in the header with
// QUOREL_WIRE_ENUM(Type, "text0", "text1", ...), their values being 0, 1, ... in that order.
// docs/wire.md describes every flag and the reading rules.
#pragma once

#include "wire/reader.hpp"
#include "wire/writer.hpp"

#include <optional>
#include <string_view>

#define QUOREL_WIRE_RECORD(T)                                                  \
  const ::quorel::wire::RecordInfo& wire_record_info(const T*);                \
  void read_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value); \
  void read_new_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value); \
  void write_value(::quorel::wire::Writer& quorel_wire_writer, const T& quorel_wire_value)

// A record tagged by one of its keys, defined by QUOREL_WIRE_DEFINE_TAGGED.
#define QUOREL_WIRE_TAGGED_RECORD(T)                                             \
  const ::quorel::wire::TaggedInfo& wire_tagged_info(const T*);                  \
  void read_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value); \
  void read_new_value(::quorel::wire::Reader& quorel_wire_reader, T& quorel_wire_value); \
  void write_value(::quorel::wire::Writer& quorel_wire_writer, const T& quorel_wire_value)

#define QUOREL_WIRE_ENUM(E, ...)                                                                  \
  inline const ::quorel::wire::EnumInfo& wire_enum_info(E) {                                      \
    static constexpr ::std::string_view texts[] = {__VA_ARGS__};                                  \
    static constexpr ::quorel::wire::EnumInfo info{#E, texts, sizeof(texts) / sizeof(texts[0])};  \
    return info;                                                                                  \
  }                                                                                               \
  inline void read_value(::quorel::wire::Reader& r, E& v) {                                       \
    v = static_cast<E>(::quorel::wire::read_enum(r, wire_enum_info(E{})));                        \
  }                                                                                               \
  inline void write_value(::quorel::wire::Writer& w, E v) {                                       \
    w.string(wire_enum_info(E{}).texts[static_cast<::std::size_t>(v)]);                           \
  }                                                                                               \
  inline ::std::string_view wire_text(E v) { return wire_enum_info(E{}).texts[static_cast<::std::size_t>(v)]; }

namespace quorel::wire {

// The enumeration value of a text, or nothing when the text is not one of its texts.
template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  const EnumInfo& info = wire_enum_info(E{});
  for (std::size_t i = 0; i < info.count; ++i)
    if (info.texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace quorel::wire
