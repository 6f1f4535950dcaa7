#include "mobile/day_views.hpp"

#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "mobile/dispatch.hpp"
#include "plans/recompute.hpp"
#include "mobile/e2e.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"
#include "wire/writer.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorel::mobile {

namespace {

const std::string& push_target() {
  static const std::string t = log::target("mobile::activity_push");
  return t;
}

constexpr std::string_view kNoName = "—";

void add_once(std::vector<std::string>& v, const std::string& s) {
  if (std::ranges::find(v, s) == v.end()) v.push_back(s);
}

MobilePerson& person_entry(MobilePeople& people, const std::string& uuid, const std::string& display_name,
                           const MaskedNameIndex& masked, std::string_view role) {
  auto it = people.find(uuid);
  if (it != people.end()) return it->second;
  MobilePerson p;
  p.plain_name = display_name;
  auto m = masked.find(uuid);
  p.masked_name = m != masked.end() ? m->second : std::string(kNoName);
  p.role = std::string(role);
  return people.emplace(uuid, std::move(p)).first->second;
}


std::expected<std::string, std::string> read_text_param(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return std::unexpected("bad_params: " + std::string(name));
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return std::unexpected("bad_params: " + std::string(name));
  return it->get<std::string>();
}

// Exactly "YYYY-MM-DD" naming a real day: the phone always sends the full form.
std::expected<std::chrono::year_month_day, std::string> read_date_param(const nlohmann::json& params) {
  auto text = read_text_param(params, "date");
  if (!text || text->size() != 10) return std::unexpected(std::string("bad_params: date"));
  auto date = wire::parse_date_checked(*text);
  if (!date) return std::unexpected(std::string("bad_params: date"));
  return *date;
}

std::string service_error(std::string_view text) { return "service: " + std::string(text); }

std::expected<std::vector<attendance::PlanDraft>, std::string> day_records(std::chrono::year_month_day date,
                                                                         const DayViewContext& ctx) {
  if (date == mobile_today(*ctx.clock)) return today_day_drafts(*ctx.cache, *ctx.pool, *ctx.clock);
  auto loaded = plans::load_day_drafts_for_date(*ctx.pool, date, ctx.clock->system_now());
  if (!loaded) return std::unexpected(service_error(loaded.error()));
  return std::move(*loaded);
}

// The person of an activity the scope lets the phone see, or nothing.
const MobilePerson* visible_person(const FlowActivity& a, const MobilePeople& people,
                                   const std::optional<std::string>& scoped_educator) {
  auto it = people.find(a.individual_uuid);
  if (it == people.end()) return nullptr;
  const auto& p = it->second;
  if (scoped_educator && std::ranges::find(p.educator_uuids, *scoped_educator) == p.educator_uuids.end()) {
    return nullptr;
  }
  return &p;
}

// Texts read from the database are valid UTF-8 (the reader refuses anything else): escaping is
// all they need to be written as write_compact would.
void append_flow_text(std::string& out, std::string_view s) { wire::append_escaped(out, s); }

// One flow item after `out`'s "[" or previous item: members in name order.
void append_flow_item(std::string& out, const FlowActivity& a, const MobilePerson& p, bool masked) {
  out += out.size() == 1 ? "{\"at\":" : ",{\"at\":";
  append_flow_text(out, a.activity_time.text());
  out += a.activity_type == "entry" ? ",\"direction\":\"in\",\"display_name\":"
                                    : ",\"direction\":\"out\",\"display_name\":";
  append_flow_text(out, masked ? p.masked_name : p.plain_name);
  out += ",\"individual_uuid\":";
  append_flow_text(out, a.individual_uuid);
  out += ",\"role\":";
  append_flow_text(out, p.role);
  out += '}';
}

std::expected<std::string, std::string> flow_day(const nlohmann::json& params, const MobileScope& scope,
                                                 const DayViewContext& ctx) {
  auto date = read_date_param(params);
  if (!date) return std::unexpected(date.error());
  auto records = day_records(*date, ctx);
  if (!records) return std::unexpected(records.error());
  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(service_error(conn.error()));
  auto people = db::select_all_individuals(**conn);
  if (!people) return std::unexpected(service_error(people.error().to_string()));
  auto map = mobile_people_by_role(*records, masked_name_index(*people));
  if (scope.flow_scope == "all") {
    auto all = mobile_people_all(*people);
    for (auto& [uuid, p] : map) all.insert_or_assign(uuid, std::move(p));
    map = std::move(all);
  }
  // A day holds tens of thousands of rows: each goes into the reply's text as it is read, its
  // person found through a hash index of those the scope lets the phone see.
  std::unordered_map<std::string_view, const MobilePerson*> visible;
  visible.reserve(map.size());
  for (const auto& [uuid, p] : map) {
    const auto& scoped = scope.scoped_educator_uuid;
    if (scoped && std::ranges::find(p.educator_uuids, *scoped) == p.educator_uuids.end()) continue;
    visible.emplace(uuid, &p);
  }
  std::string out = "[";
  if (!visible.empty()) {
    const bool masked = scope.name_display == "masked";
    FlowActivity row;
    util::Rfc3339Reader times;  // the day's texts share their date
    auto read = (*conn)->for_each(
        "SELECT individual_uuid, activity_type, activity_time FROM activities "
        "WHERE activity_time >= ?1 AND activity_time < (?1 || '~') ORDER BY activity_time DESC",
        [&](const db::Statement& st) {
          row.individual_uuid = st.get<std::string>(0);
          auto found = visible.find(row.individual_uuid);
          if (found == visible.end()) return;
          const auto* person = found->second;
          row.activity_type = st.get<std::string>(1);
          row.activity_time = util::InstantText(times, st.get<std::string>(2));
          append_flow_item(out, row, *person, masked);
        },
        wire::date_text(*date));
    if (!read) return std::unexpected(service_error(read.error()));
  }
  out += ']';
  return out;
}

std::expected<nlohmann::json, std::string> person_day(const nlohmann::json& params, const MobileScope& scope,
                                                      const DayViewContext& ctx) {
  auto uuid = read_text_param(params, "uuid");
  if (!uuid) return std::unexpected(uuid.error());
  auto date = read_date_param(params);
  if (!date) return std::unexpected(date.error());
  nlohmann::json out = nlohmann::json::array();
  if (scope.scoped_educator_uuid && *scope.scoped_educator_uuid != *uuid) return out;
  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(service_error(conn.error()));
  auto read = (*conn)->for_each(
      "SELECT activity_type, activity_time FROM activities WHERE individual_uuid = ?1 "
      "AND activity_time >= ?2 AND activity_time < (?2 || '~') ORDER BY activity_time ASC",
      [&](const db::Statement& st) {
        out.push_back({{"activity_time", st.get<std::string>(1)}, {"activity_type", st.get<std::string>(0)}});
      },
      *uuid, wire::date_text(*date));
  if (!read) return std::unexpected(service_error(read.error()));
  return out;
}

std::expected<nlohmann::json, std::string> educators_list(const MobileScope& scope, const DayViewContext& ctx) {
  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(service_error(conn.error()));
  nlohmann::json list = nlohmann::json::array();
  auto read = (*conn)->for_each(
      "SELECT uuid, COALESCE(NULLIF(full_name_plain,''), full_name) AS display_name, source FROM individuals "
      "WHERE individual_type = 2 AND deleted_at IS NULL AND merged_into_uuid IS NULL "
      "ORDER BY display_name COLLATE NOCASE",
      [&](const db::Statement& st) {
        auto uuid = st.get<std::string>(0);
        if (scope.scoped_educator_uuid && *scope.scoped_educator_uuid != uuid) return;
        list.push_back({{"display_name", st.get<std::string>(1)}, {"uuid", uuid}});
      });
  if (!read) return std::unexpected(service_error(read.error()));
  return nlohmann::json{{"educators", std::move(list)}};
}

std::expected<nlohmann::json, std::string> comparison_compute(const nlohmann::json& params, const MobileScope& scope,
                                                              const DayViewContext& ctx) {
  auto date = read_date_param(params);
  if (!date) return std::unexpected(date.error());
  auto records = day_records(*date, ctx);
  if (!records) return std::unexpected(records.error());
  std::vector<attendance::PlanDraft> kept;
  for (auto& r : *records) {
    if (scope.scoped_educator_uuid && r.educator.zuv_uuid != scope.scoped_educator_uuid) continue;
    kept.push_back(std::move(r));
  }
  if (scope.name_display == "masked") {
    auto masked = [&](attendance::DayBoundsRow& p) {
      if (!p.zuv_uuid) return;
      auto name = db::select_masked_name(*ctx.pool, *p.zuv_uuid);
      p.display_name = name ? *name : std::string(kNoName);
    };
    for (auto& r : kept) {
      masked(r.educator);
      for (auto& s : r.students) masked(s);
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : kept) out.push_back(wire::to_generic(r));
  return out;
}

}  // namespace

MaskedNameIndex masked_name_index(const std::vector<db::Individual>& people) {
  MaskedNameIndex index;
  for (const auto& p : people) index.insert_or_assign(p.uuid, p.full_name_masked_override.value_or(p.full_name));
  return index;
}

MobilePeople mobile_people_by_role(const std::vector<attendance::PlanDraft>& drafts, const MaskedNameIndex& masked) {
  MobilePeople people;
  for (const auto& d : drafts) {
    const auto& educator = d.educator.zuv_uuid;
    if (educator) {
      add_once(person_entry(people, *educator, d.educator.display_name, masked, "educator").educator_uuids, *educator);
    }
    for (const auto& s : d.students) {
      if (!s.zuv_uuid) continue;
      auto& entry = person_entry(people, *s.zuv_uuid, s.display_name, masked, "student");
      if (educator) add_once(entry.educator_uuids, *educator);
    }
  }
  return people;
}

MobilePeople mobile_people_all(const std::vector<db::Individual>& people) {
  MobilePeople out;
  for (const auto& p : people) {
    MobilePerson m;
    m.plain_name = p.full_name_plain.value_or(p.full_name_masked_override.value_or(p.full_name));
    m.masked_name = p.full_name_masked_override.value_or(p.full_name);
    m.role = p.individual_type == 2 ? "educator" : "student";
    out.insert_or_assign(p.uuid, std::move(m));
  }
  return out;
}

nlohmann::json mobile_map_directions(const std::vector<FlowActivity>& activities, const MobilePeople& people,
                                     const std::optional<std::string>& scoped_educator, std::string_view name_display) {
  nlohmann::json items = nlohmann::json::array();
  const bool masked = name_display == "masked";
  for (const auto& a : activities) {
    const auto* p = visible_person(a, people, scoped_educator);
    if (!p) continue;
    items.push_back({{"at", a.activity_time.text()},
                     {"direction", a.activity_type == "entry" ? "in" : "out"},
                     {"display_name", masked ? p->masked_name : p->plain_name},
                     {"individual_uuid", a.individual_uuid},
                     {"role", p->role}});
  }
  return items;
}

std::optional<std::vector<attendance::PlanDraft>> DayDraftCache::fresh(std::chrono::year_month_day date,
                                                                       std::chrono::steady_clock::time_point now) const {
  std::shared_lock lk(mu_);
  if (!at_ || date_ != date) return std::nullopt;
  if (std::chrono::floor<std::chrono::seconds>(now - *at_) > std::chrono::seconds(1)) return std::nullopt;
  return drafts_;
}

void DayDraftCache::store(std::chrono::year_month_day date, std::vector<attendance::PlanDraft> drafts,
                          std::chrono::steady_clock::time_point at) {
  std::unique_lock lk(mu_);
  date_ = date;
  drafts_ = std::move(drafts);
  at_ = at;
}

std::chrono::year_month_day mobile_today(const runtime::Clock& clock) {
  return wire::local_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.system_now()));
}

std::vector<attendance::PlanDraft> today_day_drafts(DayDraftCache& cache, db::Pool& pool, const runtime::Clock& clock) {
  const auto today = mobile_today(clock);
  if (auto hit = cache.fresh(today, clock.steady_now())) return std::move(*hit);
  auto drafts = attendance::build_day_drafts_for_date(pool, today, clock.system_now());
  if (!drafts) {
    log::warn(push_target(), "mobile activity push: comparison compute failed", {{"error", drafts.error()}});
    return {};
  }
  cache.store(today, *drafts, clock.steady_now());
  return std::move(*drafts);
}

std::expected<std::string, std::string> dispatch_mobile_op_text(std::string_view op, const nlohmann::json& params,
                                                                const MobileScope& scope, const DayViewContext& ctx) {
  // The day's flow can hold tens of thousands of items: written as text straight away.
  if (op == "flow.day") return flow_day(params, scope, ctx);
  std::expected<nlohmann::json, std::string> value = std::unexpected(std::string());
  if (op == "person.day") {
    value = person_day(params, scope, ctx);
  } else if (op == "educators.list") {
    value = educators_list(scope, ctx);
  } else if (op == "comparison.compute") {
    value = comparison_compute(params, scope, ctx);
  } else {
    return std::unexpected("unknown_op: " + std::string(op));
  }
  if (!value) return std::unexpected(value.error());
  return write_compact(*value);
}

std::expected<nlohmann::json, std::string> dispatch_mobile_op(std::string_view op, const nlohmann::json& params,
                                                              const MobileScope& scope, const DayViewContext& ctx) {
  auto text = dispatch_mobile_op_text(op, params, scope, ctx);
  if (!text) return std::unexpected(text.error());
  return nlohmann::json::parse(*text);
}

}  // namespace quorel::mobile
