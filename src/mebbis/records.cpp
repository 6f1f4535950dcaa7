#include "mebbis/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::mebbis {

using wire::field;
using wire::read_parsed;
using wire::Style;
using wire::Writer;

QUOREL_WIRE_DEFINE(ZuvPerson, "ZuvPerson",
                   field<&ZuvPerson::uuid>("uuid"),
                   field<&ZuvPerson::masked_name>("masked_name"),
                   field<&ZuvPerson::masked_tc>("masked_tc"),
                   field<&ZuvPerson::existing_plain_name>("existing_plain_name"),
                   field<&ZuvPerson::existing_plain_tc>("existing_plain_tc"),
                   field<&ZuvPerson::individual_type>("individual_type"))

std::string write_match_persons(const MatchPersons& persons) {
  Writer w(Style::sorted);
  w.begin_object();
  w.key("students");
  write_value(w, persons.students);
  w.key("teachers");
  write_value(w, persons.teachers);
  w.end_object();
  return w.take();
}

std::optional<MatchPersons> read_match_persons(std::string_view body) {
  return read_match_persons_value(nlohmann::json::parse(body, nullptr, false));
}

std::optional<MatchPersons> read_match_persons_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  MatchPersons out;
  for (auto [key, list] : {std::pair{"students", &out.students}, std::pair{"teachers", &out.teachers}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_array()) return std::nullopt;
    auto read = read_parsed<std::vector<ZuvPerson>>(*it);
    if (!read) return std::nullopt;
    *list = std::move(*read);
  }
  return out;
}


QUOREL_WIRE_DEFINE(MebbisApplyItem, "MebbisApplyItem",
    wire::field<&MebbisApplyItem::uuid>("uuid"),
    wire::field<&MebbisApplyItem::plain_name>("plain_name"),
    wire::field<&MebbisApplyItem::plain_tc>("plain_tc"))

QUOREL_WIRE_DEFINE(ApplyBody, "ApplyBody", wire::field<&ApplyBody::matches>("matches"))

QUOREL_WIRE_DEFINE(MebbisMatchRow, "MebbisMatchRow",
                   wire::field<&MebbisMatchRow::zuv_uuid>("zuv_uuid"),
                   wire::field<&MebbisMatchRow::zuv_masked_name>("zuv_masked_name"),
                   wire::field<&MebbisMatchRow::zuv_masked_tc>("zuv_masked_tc"),
                   wire::field<&MebbisMatchRow::zuv_existing_plain_name>("zuv_existing_plain_name"),
                   wire::field<&MebbisMatchRow::zuv_existing_plain_tc>("zuv_existing_plain_tc"),
                   wire::field<&MebbisMatchRow::individual_type>("individual_type"),
                   wire::field<&MebbisMatchRow::suggested_name>("suggested_name"),
                   wire::field<&MebbisMatchRow::suggested_tc>("suggested_tc"),
                   wire::field<&MebbisMatchRow::confidence>("confidence"),
                   wire::field<&MebbisMatchRow::match_reason>("match_reason"),
                   wire::field<&MebbisMatchRow::has_conflict>("has_conflict"))

QUOREL_WIRE_DEFINE(MebbisScrapeResult, "MebbisScrapeResult",
                   wire::field<&MebbisScrapeResult::teachers>("teachers"),
                   wire::field<&MebbisScrapeResult::students>("students"),
                   wire::field<&MebbisScrapeResult::scraped_at>("scraped_at"))

}  // namespace quorel::mebbis
