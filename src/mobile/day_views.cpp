#include "mobile/day_views.hpp"

#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "mobile/dispatch.hpp"
#include "plans/recompute.hpp"
#include "mobile/e2e.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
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

// `masked_of(uuid)`: the person's masked name, or null for a person without a row.
template <class MaskedOf>
MobilePerson& person_entry(MobilePeople& people, const std::string& uuid, const std::string& display_name,
                           const MaskedOf& masked_of, std::string_view role) {
  auto it = people.find(uuid);
  if (it != people.end()) return it->second;
  MobilePerson p;
  p.plain_name = display_name;
  const std::string* m = masked_of(uuid);
  p.masked_name = m ? *m : std::string(kNoName);
  p.role = std::string(role);
  return people.emplace(uuid, std::move(p)).first->second;
}

template <class MaskedOf>
MobilePeople people_by_role(const std::vector<attendance::PlanDraft>& drafts, const MaskedOf& masked_of) {
  MobilePeople people;
  for (const auto& d : drafts) {
    const auto& educator = d.educator.zuv_uuid;
    if (educator) {
      add_once(person_entry(people, *educator, d.educator.display_name, masked_of, "educator").educator_uuids,
               *educator);
    }
    for (const auto& s : d.students) {
      if (!s.zuv_uuid) continue;
      auto& entry = person_entry(people, *s.zuv_uuid, s.display_name, masked_of, "student");
      if (educator) add_once(entry.educator_uuids, *educator);
    }
  }
  return people;
}

std::expected<std::string, std::string> read_text_param(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return std::unexpected("bad_params: " + std::string(name));
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return std::unexpected("bad_params: " + std::string(name));
  return it->get<std::string>();
}

// A day as the one date reader takes it ("2025-06-02", also "2025-6-2"), as every other door does:
// the day's range is written from the date, never from the text.
std::expected<std::chrono::year_month_day, std::string> read_date_param(const nlohmann::json& params) {
  auto text = read_text_param(params, "date");
  if (!text) return std::unexpected(std::string("bad_params: date"));
  auto date = util::parse_date_checked(*text);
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

// The same, shared with the cache rather than copied: for the views that only read them.
std::expected<std::shared_ptr<const std::vector<attendance::PlanDraft>>, std::string> day_records_shared(
    std::chrono::year_month_day date, const DayViewContext& ctx) {
  if (date == mobile_today(*ctx.clock)) return today_day_drafts_shared(*ctx.cache, *ctx.pool, *ctx.clock);
  auto loaded = plans::load_day_drafts_for_date(*ctx.pool, date, ctx.clock->system_now());
  if (!loaded) return std::unexpected(service_error(loaded.error()));
  return std::make_shared<const std::vector<attendance::PlanDraft>>(std::move(*loaded));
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

// The names of every person as the flow shows them, read in place from the columns it needs.
struct FlowName {
  std::string plain;   // the plain name, else as masked
  std::string masked;  // the masked override, else the stored name
  bool educator = false;
};

db::Result<std::unordered_map<std::string, FlowName>> flow_names(db::Connection& c) {
  auto prepared = c.prepare_cached(
      "SELECT uuid, full_name, full_name_plain, full_name_masked_override, individual_type FROM individuals");
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& st = **prepared;
  const db::ResetOnExit reset{st};
  std::unordered_map<std::string, FlowName> out;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    FlowName n;
    n.masked = st.is_null(3) ? st.column_text(1) : st.column_text(3);
    n.plain = st.is_null(2) ? n.masked : st.column_text(2);
    n.educator = !st.is_null(4) && st.column_int64(4) == 2;
    out.insert_or_assign(st.column_text(0), std::move(n));
  }
}

// What follows the direction in each of a person's flow items, members in name order: the name,
// the uuid and the role, escaped once for all their rows (texts read from the database are valid
// UTF-8, so escaping is all they need to be written as write_compact would).
std::string flow_item_tail(std::string_view uuid, std::string_view name, std::string_view role) {
  std::string tail = ",\"display_name\":";
  wire::append_escaped(tail, name);
  tail += ",\"individual_uuid\":";
  wire::append_escaped(tail, uuid);
  tail += ",\"role\":";
  wire::append_escaped(tail, role);
  tail += '}';
  return tail;
}

std::expected<std::string, std::string> flow_day(const nlohmann::json& params, const MobileScope& scope,
                                                 const DayViewContext& ctx) {
  auto date = read_date_param(params);
  if (!date) return std::unexpected(date.error());
  auto records = day_records_shared(*date, ctx);
  if (!records) return std::unexpected(records.error());
  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(service_error(conn.error()));
  auto names = flow_names(**conn);
  if (!names) return std::unexpected(service_error(names.error()));
  const auto planned = people_by_role(**records, [&](const std::string& uuid) -> const std::string* {
    auto n = names->find(uuid);
    return n != names->end() ? &n->second.masked : nullptr;
  });
  const bool masked = scope.name_display == "masked";
  const auto& scoped = scope.scoped_educator_uuid;
  // Each person the scope lets the phone see, by uuid, with the end of their items: the planned
  // people as the lessons name them and, when the phone sees everyone, the others as stored.
  std::unordered_map<std::string_view, std::string> visible;
  visible.reserve(scope.flow_scope == "all" ? names->size() : planned.size());
  for (const auto& [uuid, p] : planned) {
    if (scoped && std::ranges::find(p.educator_uuids, *scoped) == p.educator_uuids.end()) continue;
    visible.emplace(uuid, flow_item_tail(uuid, masked ? p.masked_name : p.plain_name, p.role));
  }
  // Everyone else has no lesson of the day, so no educator: a scoped phone sees none of them.
  if (scope.flow_scope == "all" && !scoped) {
    for (const auto& [uuid, n] : *names) {
      if (planned.contains(uuid)) continue;
      visible.emplace(uuid, flow_item_tail(uuid, masked ? n.masked : n.plain, n.educator ? "educator" : "student"));
    }
  }
  std::string out = "[";
  if (!visible.empty()) {
    // A day holds tens of thousands of rows: each goes into the reply's text as it is read, its
    // texts looked at in place.
    auto prepared = (*conn)->prepare_cached(
        "SELECT individual_uuid, activity_type, activity_time FROM activities "
        "WHERE activity_time >= ?1 AND activity_time < (?1 || '~') ORDER BY activity_time DESC");
    if (!prepared) return std::unexpected(service_error(prepared.error()));
    db::Statement& st = **prepared;
    const db::BindingsOnExit reset{st};
    const std::string day = util::date_text(*date);
    if (auto bound = st.bind_unowned(1, day); !bound) return std::unexpected(service_error(bound.error()));
    while (true) {
      auto row = st.step();
      if (!row) return std::unexpected(service_error(row.error()));
      if (!*row) break;
      auto found = visible.find(st.column_text_view(0));
      if (found == visible.end()) continue;
      out += out.size() == 1 ? "{\"at\":" : ",{\"at\":";
      wire::append_escaped(out, st.column_text_view(2));
      out += st.column_text_view(1) == "entry" ? ",\"direction\":\"in\"" : ",\"direction\":\"out\"";
      out += found->second;
    }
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
      *uuid, util::date_text(*date));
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
  return people_by_role(drafts, [&](const std::string& uuid) -> const std::string* {
    auto m = masked.find(uuid);
    return m != masked.end() ? &m->second : nullptr;
  });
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

std::shared_ptr<const std::vector<attendance::PlanDraft>> DayDraftCache::fresh_shared(
    std::chrono::year_month_day date, std::chrono::steady_clock::time_point now) const {
  std::shared_lock lk(mu_);
  if (!at_ || date_ != date) return nullptr;
  if (std::chrono::floor<std::chrono::seconds>(now - *at_) > std::chrono::seconds(1)) return nullptr;
  return drafts_;
}

std::optional<std::vector<attendance::PlanDraft>> DayDraftCache::fresh(std::chrono::year_month_day date,
                                                                       std::chrono::steady_clock::time_point now) const {
  auto hit = fresh_shared(date, now);
  if (!hit) return std::nullopt;
  return *hit;
}

void DayDraftCache::store(std::chrono::year_month_day date, std::vector<attendance::PlanDraft> drafts,
                          std::chrono::steady_clock::time_point at) {
  store_shared(date, std::make_shared<const std::vector<attendance::PlanDraft>>(std::move(drafts)), at);
}

void DayDraftCache::store_shared(std::chrono::year_month_day date,
                                 std::shared_ptr<const std::vector<attendance::PlanDraft>> drafts,
                                 std::chrono::steady_clock::time_point at) {
  std::unique_lock lk(mu_);
  date_ = date;
  drafts_ = std::move(drafts);
  at_ = at;
}

std::chrono::year_month_day mobile_today(const runtime::Clock& clock) {
  return util::local_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.system_now()));
}

std::shared_ptr<const std::vector<attendance::PlanDraft>> today_day_drafts_shared(DayDraftCache& cache, db::Pool& pool,
                                                                                 const runtime::Clock& clock) {
  const auto today = mobile_today(clock);
  if (auto hit = cache.fresh_shared(today, clock.steady_now())) return hit;
  auto drafts = attendance::build_day_drafts_for_date(pool, today, clock.system_now());
  if (!drafts) {
    log::warn(push_target(), "mobile activity push: comparison compute failed", {{"error", drafts.error()}});
    return std::make_shared<const std::vector<attendance::PlanDraft>>();
  }
  auto shared = std::make_shared<const std::vector<attendance::PlanDraft>>(std::move(*drafts));
  cache.store_shared(today, shared, clock.steady_now());
  return shared;
}

std::vector<attendance::PlanDraft> today_day_drafts(DayDraftCache& cache, db::Pool& pool, const runtime::Clock& clock) {
  return *today_day_drafts_shared(cache, pool, clock);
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
