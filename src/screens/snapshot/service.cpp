#include "screens/snapshot/service.hpp"

#include "db/queries/plans.hpp"
#include "screens/snapshot/session.hpp"
#include "util/calendar.hpp"

#include <algorithm>

namespace quorel::screens {

namespace {

std::chrono::nanoseconds service_time_of_day(const util::OffsetInstant& t) {
  const auto local = t.instant + util::kLocalOffset;
  return local - std::chrono::floor<std::chrono::days>(local);
}

ServiceRef service_ref_of(const db::StudentServiceRef& s, std::optional<std::string> note) {
  return ServiceRef{s.student_service_id, s.student_service_name, s.student_service_color, std::move(note)};
}

}  // namespace

db::Result<ServiceDayEntries> load_service_trips(db::Connection& c, std::chrono::year_month_day date) {
  auto plans = db::select_plans_for_day(c, date);
  if (!plans) return std::unexpected(plans.error());
  std::unordered_map<std::int64_t, std::string> effective_ends;
  auto r = each_day_row<std::int64_t, std::optional<std::string>>(
      c,
      "SELECT id, COALESCE(actual_end_at, expected_end_at, end_at) FROM plans\n"
      "WHERE start_at >= ?1 AND start_at < (?1 || '~')",
      util::date_text(date), [&](auto&& row) {
        if (std::get<1>(row)) effective_ends.emplace(std::get<0>(row), std::move(*std::get<1>(row)));
      });
  if (!r) return std::unexpected(r.error());

  ServiceDayEntries out;
  for (const auto& plan : *plans) {
    const auto& start = plan.start_at.value();
    if (!start) continue;
    std::optional<util::OffsetInstant> end;
    if (auto e = effective_ends.find(plan.id); e != effective_ends.end()) end = util::parse_rfc3339(e->second);
    if (!end) end = plan.end_at.value();
    if (!end) end = plus_seconds(*start, kLessonSeconds);
    for (const auto& st : plan.students) {
      if (!st.student_zuv_uuid) continue;
      const std::string& uuid = *st.student_zuv_uuid;
      const bool camera = plan.lesson_kind.lesson_kind_camera && !uuid.starts_with("local:");
      std::optional<ServiceRef> pickup;
      std::optional<ServiceRef> dropoff;
      if (st.pickup_service) {
        pickup = service_ref_of(*st.pickup_service, st.student_service_note);
        const auto mode = st.student_return ? st.student_return->student_return_mode : db::ReturnServiceMode::same;
        const std::optional<std::string> note = st.student_return ? st.student_return->student_return_note : std::nullopt;
        if (mode == db::ReturnServiceMode::other) {
          if (st.student_return->return_service) dropoff = service_ref_of(*st.student_return->return_service, note);
        } else if (mode == db::ReturnServiceMode::same) {
          dropoff = service_ref_of(*st.pickup_service, note);
        }
      }
      auto [it, fresh] = out.try_emplace(uuid, ServiceDayEntry{*start, *end, pickup, dropoff, camera});
      if (fresh) continue;
      ServiceDayEntry& trip = it->second;
      trip.camera = trip.camera || camera;
      if (start->instant < trip.start.instant) {
        trip.start = *start;
        trip.pickup = std::move(pickup);
      }
      if (end->instant > trip.end.instant) {
        trip.end = *end;
        trip.dropoff = std::move(dropoff);
      }
    }
  }
  return out;
}

std::vector<ServiceTrip> collect_service_trips(const ServiceDayEntries& today, const ServiceDayEntries& tomorrow,
                                               const PersonNames& names, NameDisplay name_display,
                                               const std::vector<std::int64_t>& service_ids,
                                               std::chrono::seconds tomorrow_until) {
  std::vector<ServiceTrip> out;
  auto keep = [&](const std::optional<ServiceRef>& s) -> std::optional<ServiceRef> {
    if (!s || service_ids.empty()) return s;
    if (std::find(service_ids.begin(), service_ids.end(), s->id) == service_ids.end()) return std::nullopt;
    return s;
  };
  auto add = [&](const std::string& uuid, const ServiceDayEntry& e, bool is_tomorrow) {
    ServiceTrip t;
    t.uuid = uuid;
    if (auto n = names.find(uuid); n != names.end()) {
      t.display_name = choose_display_name(n->second.full_name, n->second.full_name_plain, name_display);
    } else {
      t.display_name = std::string(kNoPerson);
    }
    t.start = e.start;
    t.end = e.end;
    t.pickup = keep(e.pickup);
    t.dropoff = keep(e.dropoff);
    t.tomorrow = is_tomorrow;
    t.camera = e.camera;
    out.push_back(std::move(t));
  };
  for (const auto& [uuid, e] : today) add(uuid, e, false);
  for (const auto& [uuid, e] : tomorrow) {
    if (service_time_of_day(e.start) <= tomorrow_until) add(uuid, e, true);
  }
  return out;
}

ClassifiedServiceRows classify_service_trips(const std::vector<ServiceTrip>& trips,
                                             const std::unordered_map<std::string, PersonPresence>& presence,
                                             util::TimePoint now, const ServiceMinutes& minutes, ServiceLists lists,
                                             bool keep_past) {
  ClassifiedServiceRows out;
  const auto mins = [](std::int64_t m) { return std::chrono::minutes(m); };
  auto earliest = [](std::optional<util::OffsetInstant>& slot, util::OffsetInstant t) {
    if (!slot || t.instant < slot->instant) slot = t;
  };
  static const PersonPresence kAbsent;
  auto row_of = [&](const ServiceTrip& trip, const ServiceRef& s, const util::OffsetInstant& at, std::string status,
                    const std::optional<util::OffsetInstant>& since) {
    ServiceTrackingRow row;
    row.uuid = trip.uuid;
    row.display_name = trip.display_name;
    row.service_id = s.id;
    row.service_name = s.name;
    row.service_color = s.color;
    row.note = s.note;
    row.at = util::at_local(at.instant);
    row.status = std::move(status);
    if (since) row.since = util::at_local(since->instant);
    row.camera = trip.camera;
    row.day = trip.tomorrow ? "tomorrow" : "today";
    return row;
  };
  // Adds the row while `now` is before its limit; afterwards only as past, and only when kept.
  auto show = [&](std::vector<ServiceTrackingRow>& list, ServiceTrackingRow row,
                  std::optional<util::TimePoint> limit) {
    if (!limit || now < *limit) {
      list.push_back(std::move(row));
    } else if (keep_past) {
      row.past = true;
      list.push_back(std::move(row));
    }
  };

  for (const auto& trip : trips) {
    auto p = presence.find(trip.uuid);
    const PersonPresence& seen = p == presence.end() ? kAbsent : p->second;

    if (lists != ServiceLists::dropoff && trip.pickup) {
      const auto& t = trip.start;
      if (trip.tomorrow) {
        show(out.pickups, row_of(trip, *trip.pickup, t, trip.camera ? "waiting" : "no_camera", std::nullopt),
             std::nullopt);
      } else if (now < t.instant - mins(minutes.pickup_lead)) {
        earliest(out.next_pickup_at, {t.instant - mins(minutes.pickup_lead), t.offset});
      } else if (!trip.camera) {
        show(out.pickups, row_of(trip, *trip.pickup, t, "no_camera", std::nullopt),
             t.instant + mins(minutes.done_keep));
      } else if (seen.entry) {
        show(out.pickups, row_of(trip, *trip.pickup, t, "arrived", seen.entry),
             seen.entry->instant + mins(minutes.done_keep));
      } else if (now < t.instant) {
        show(out.pickups, row_of(trip, *trip.pickup, t, "waiting", std::nullopt), std::nullopt);
      } else {
        show(out.pickups, row_of(trip, *trip.pickup, t, "missing", std::nullopt),
             t.instant + mins(minutes.missing_keep));
      }
    }

    if (lists != ServiceLists::pickup && !trip.tomorrow && trip.dropoff) {
      const auto& t = trip.end;
      if (now < t.instant - mins(minutes.dropoff_lead)) {
        earliest(out.next_dropoff_at, {t.instant - mins(minutes.dropoff_lead), t.offset});
      } else if (!trip.camera) {
        show(out.dropoffs, row_of(trip, *trip.dropoff, t, "no_camera", std::nullopt),
             t.instant + mins(minutes.done_keep));
      } else if (!seen.entry) {
        // never arrived: nobody to hand over
      } else if (seen.exit) {
        show(out.dropoffs, row_of(trip, *trip.dropoff, t, "left", seen.exit),
             seen.exit->instant + mins(minutes.done_keep));
      } else if (now < t.instant) {
        show(out.dropoffs, row_of(trip, *trip.dropoff, t, "waiting", std::nullopt), std::nullopt);
      } else {
        show(out.dropoffs, row_of(trip, *trip.dropoff, t, "ready", std::nullopt),
             t.instant + mins(minutes.missing_keep));
      }
    }
  }
  auto order = [](const ServiceTrackingRow& a, const ServiceTrackingRow& b) {
    const bool ta = a.day == "tomorrow", tb = b.day == "tomorrow";
    return std::tie(ta, a.past, a.at.instant, a.display_name) < std::tie(tb, b.past, b.at.instant, b.display_name);
  };
  std::stable_sort(out.pickups.begin(), out.pickups.end(), order);
  std::stable_sort(out.dropoffs.begin(), out.dropoffs.end(), order);
  return out;
}

}  // namespace quorel::screens
