#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "screens/snapshot/builders.hpp"
#include "screens/snapshot/service.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <set>

namespace quorel::screens {

namespace {

// The largest minute setting a service screen takes: twelve hours.
constexpr std::int64_t kServiceMaxMinutes = 720;

std::chrono::seconds service_clock_setting(const ScreenSettings& settings, std::string_view key,
                                           std::chrono::seconds fallback) {
  auto t = settings.text(key);
  if (!t) return fallback;
  auto v = util::parse_time_hm_checked(*t);
  return v ? *v : fallback;
}

}  // namespace

SnapshotResult<ServiceTrackingSnapshot> build_service_tracking_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now) {
  using namespace std::chrono_literals;
  const ScreenSettings settings(screen.config_json);
  const std::string lists_text = settings.text_or("lists", "both");
  const ServiceLists lists = lists_text == "pickup"    ? ServiceLists::pickup
                             : lists_text == "dropoff" ? ServiceLists::dropoff
                                                       : ServiceLists::both;
  const bool keep_past = settings.boolean("keep_past").value_or(false);
  ServiceMinutes minutes;
  minutes.pickup_lead = settings.minutes("pickup_lead_min", 60, 0, kServiceMaxMinutes);
  minutes.dropoff_lead = settings.minutes("dropoff_lead_min", 15, 0, kServiceMaxMinutes);
  minutes.done_keep = settings.minutes("done_keep_min", 15, 0, kServiceMaxMinutes);
  minutes.missing_keep = settings.minutes("missing_keep_min", 30, 0, kServiceMaxMinutes);
  std::vector<std::int64_t> service_ids;
  if (const auto* ids = settings.find("service_ids"); ids && ids->is_array()) {
    for (const auto& v : *ids) {
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          service_ids.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
      } else if (v.is_number_integer()) {
        service_ids.push_back(v.get<std::int64_t>());
      }
    }
  }
  const bool show_tomorrow = settings.boolean("show_tomorrow").value_or(false);
  const auto tomorrow_from = service_clock_setting(settings, "tomorrow_from", 16h);
  const auto tomorrow_until = service_clock_setting(settings, "tomorrow_until", 12h);
  const bool first_entry = settings.first_entry_mode();

  const std::string today = snapshot_today(now);
  const auto local_now = now + util::kLocalOffset;
  const auto clock_now = local_now - std::chrono::floor<std::chrono::days>(local_now);
  const bool list_tomorrow = show_tomorrow && clock_now >= tomorrow_from;

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;

  auto today_trips = load_service_trips(c, util::local_date(now));
  if (!today_trips) return std::unexpected(db_failure(today_trips.error()));
  ServiceDayEntries tomorrow_trips;
  if (list_tomorrow) {
    auto t = load_service_trips(c, snapshot_tomorrow_date(now));
    if (!t) return std::unexpected(db_failure(t.error()));
    tomorrow_trips = std::move(*t);
  }

  std::vector<std::string> people;
  for (const auto& [uuid, e] : *today_trips) people.push_back(uuid);
  for (const auto& [uuid, e] : tomorrow_trips) people.push_back(uuid);
  auto names = load_names(c, people);
  if (!names) return std::unexpected(db_failure(names.error()));

  auto days = load_person_days(c, today);
  if (!days) return std::unexpected(db_failure(days.error()));
  std::unordered_map<std::string, PersonPresence> presence;
  for (const auto& [uuid, day] : *days) {
    PersonPresence p;
    if (day.first) p.entry = day.first->time.value();
    if (day.last_exit && (first_entry || !day.last_is_entry)) p.exit = day.last_exit->time.value();
    presence.emplace(uuid, std::move(p));
  }

  const auto trips =
      collect_service_trips(*today_trips, tomorrow_trips, *names, screen.name_display, service_ids, tomorrow_until);
  auto rows = classify_service_trips(trips, presence, now, minutes, lists, keep_past);

  auto catalogue = db::select_services(c);
  if (!catalogue) return std::unexpected(db_failure(catalogue.error()));

  ServiceTrackingSnapshot out;
  out.today = util::local_date(now);
  out.now = util::at_local(now);
  out.lists = lists == ServiceLists::pickup ? "pickup" : lists == ServiceLists::dropoff ? "dropoff" : "both";
  std::set<std::int64_t> used;
  for (const auto& r : rows.pickups) used.insert(r.service_id);
  for (const auto& r : rows.dropoffs) used.insert(r.service_id);
  for (const auto& s : *catalogue) {
    const bool shown = service_ids.empty()
                           ? used.contains(s.id)
                           : std::find(service_ids.begin(), service_ids.end(), s.id) != service_ids.end();
    if (shown) out.services.push_back(ServiceTrackingService{s.id, s.name, s.color});
  }
  out.pickups = std::move(rows.pickups);
  out.dropoffs = std::move(rows.dropoffs);
  if (rows.next_pickup_at) out.next_pickup_at = util::at_local(rows.next_pickup_at->instant);
  if (rows.next_dropoff_at) out.next_dropoff_at = util::at_local(rows.next_dropoff_at->instant);
  if (list_tomorrow) out.tomorrow = snapshot_tomorrow_date(now);
  out.config = settings.value();
  return out;
}

}  // namespace quorel::screens
