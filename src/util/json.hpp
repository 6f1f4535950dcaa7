// nlohmann::json and ordered_json, compiled once: every unit sees these through the precompiled
// header, and json_instances.cpp holds the one copy of their members, parsers (from text in a
// std::string or a char pointer) and serializers. Without this each unit generated the same code
// again, the largest share of its time after Asio's.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quorel::util::json_detail {
namespace nd = nlohmann::detail;
using StringInput = nd::iterator_input_adapter<std::string::const_iterator>;
using CharInput = nd::iterator_input_adapter<const char*>;
}  // namespace quorel::util::json_detail

extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
extern template class nlohmann::detail::lexer<nlohmann::json, quorel::util::json_detail::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, quorel::util::json_detail::StringInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, quorel::util::json_detail::CharInput>;
extern template class nlohmann::detail::parser<nlohmann::json, quorel::util::json_detail::CharInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, quorel::util::json_detail::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, quorel::util::json_detail::StringInput>;
