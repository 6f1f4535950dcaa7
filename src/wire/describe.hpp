// What a value looks like on the wire, for the tools that write other languages' types from the
// records (the UI's command contract): one descriptor per C++ type, made where a record's field
// table is made (wire/define.hpp) and read only by those tools.
#pragma once

#include "wire/reader.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorel::wire {

struct TypeDesc {
  enum class Kind : unsigned char {
    string,
    number,
    boolean,
    null,         // the answer of a command that answers nothing
    json,         // any JSON value
    optional,     // `element` or null
    array,        // of `element`
    map,          // an object whose keys are texts, of `element`
    record,       // `record`
    enumeration,  // one of `enumeration`'s texts
    opaque,       // a type that tells nothing of its form: a tool refuses it
  };
  Kind kind = Kind::opaque;
  const TypeDesc& (*element)() = nullptr;
  const RecordInfo& (*record)() = nullptr;
  const EnumInfo& (*enumeration)() = nullptr;
};

template <class T>
const TypeDesc& describe();

namespace detail {
template <class T>
struct describe_of {
  static TypeDesc make() {
    using K = TypeDesc::Kind;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, ShortText>) {
      return {K::string};
    } else if constexpr (std::is_same_v<T, std::chrono::year_month_day> || std::is_same_v<T, util::OffsetInstant> ||
                         std::is_same_v<T, util::StoredInstant> || std::is_same_v<T, util::GivenDate> ||
                         std::is_same_v<T, util::RequestDate> || std::is_same_v<T, util::RequestWallClock> ||
                         std::is_same_v<T, util::InstantText> || std::is_same_v<T, util::UtcStamp> ||
                         std::is_same_v<T, util::GivenInstant>) {
      return {K::string};  // "YYYY-MM-DD" and RFC 3339, as wire/writer.cpp writes them
    } else if constexpr (std::is_same_v<T, bool>) {
      return {K::boolean};
    } else if constexpr (std::is_arithmetic_v<T>) {
      return {K::number};
    } else if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
      return {K::null};
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
      return {K::json};
    } else if constexpr (std::is_enum_v<T>) {
      if constexpr (requires { wire_enum_info(T{}); }) {
        return {K::enumeration, nullptr, nullptr, []() -> const EnumInfo& { return wire_enum_info(T{}); }};
      } else {
        return {K::number};
      }
    } else if constexpr (requires { wire_tagged_info(static_cast<const T*>(nullptr)); }) {
      return {K::json};  // its form depends on its tag: any JSON to the contract
    } else if constexpr (requires { wire_record_info(static_cast<const T*>(nullptr)); }) {
      return {K::record, nullptr, []() -> const RecordInfo& { return wire_record_info(static_cast<const T*>(nullptr)); }};
    } else {
      return {K::opaque};
    }
  }
};
template <class T>
struct describe_of<std::optional<T>> {
  static TypeDesc make() { return {TypeDesc::Kind::optional, &describe<T>}; }
};
template <class T>
struct describe_of<std::vector<T>> {
  static TypeDesc make() { return {TypeDesc::Kind::array, &describe<T>}; }
};
template <class T>
struct describe_of<std::map<std::string, T>> {
  static TypeDesc make() { return {TypeDesc::Kind::map, &describe<T>}; }
};
}  // namespace detail

template <class T>
const TypeDesc& describe() {
  static const TypeDesc desc = detail::describe_of<std::remove_cvref_t<T>>::make();
  return desc;
}

}  // namespace quorel::wire
