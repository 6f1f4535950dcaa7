// The one instantiation of the JSON templates declared extern in util/json.hpp.
#include "util/json.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
template class nlohmann::detail::lexer<nlohmann::json, quorel::util::json_detail::StringInput>;
template class nlohmann::detail::parser<nlohmann::json, quorel::util::json_detail::StringInput>;
template class nlohmann::detail::lexer<nlohmann::json, quorel::util::json_detail::CharInput>;
template class nlohmann::detail::parser<nlohmann::json, quorel::util::json_detail::CharInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, quorel::util::json_detail::StringInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, quorel::util::json_detail::StringInput>;
