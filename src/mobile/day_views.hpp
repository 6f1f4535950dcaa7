// The phone's read-only day views: the day's flow of entries and exits, one person's day, the
// educators to choose from and the lesson comparison, under the user's scope; and the short-lived
// cache of today's lesson drafts that the views and the activity push share.
#pragma once

#include "attendance/drafts.hpp"
#include "db/fwd.hpp"
#include "db/queries/people.hpp"
#include "runtime/clock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

struct MobileScope;

// One person as the phone shows them, keyed by uuid in a people map.
struct MobilePerson {
  std::string plain_name;
  std::string masked_name;
  std::vector<std::string> educator_uuids;  // the educators whose lessons of the day they belong to
  std::string role;                         // "educator" or "student"
};
using MobilePeople = std::map<std::string, MobilePerson, std::less<>>;
using MaskedNameIndex = std::map<std::string, std::string, std::less<>>;

// An activity as the flow needs it.
struct FlowActivity {
  std::string individual_uuid;
  std::string activity_type;  // "entry" or "exit"
  util::InstantText activity_time;
};

MaskedNameIndex masked_name_index(const std::vector<db::Individual>& people);
MobilePeople mobile_people_by_role(const std::vector<attendance::PlanDraft>& drafts, const MaskedNameIndex& masked);
MobilePeople mobile_people_all(const std::vector<db::Individual>& people);
// {"at","direction","display_name","individual_uuid","role"} per visible activity, in order.
nlohmann::json mobile_map_directions(const std::vector<FlowActivity>& activities, const MobilePeople& people,
                                     const std::optional<std::string>& scoped_educator, std::string_view name_display);

// Today's drafts, reused while computed less than 2 whole seconds ago for the same date.
class DayDraftCache {
 public:
  std::optional<std::vector<attendance::PlanDraft>> fresh(std::chrono::year_month_day date,
                                                          std::chrono::steady_clock::time_point now) const;
  // The same drafts shared rather than copied (never changed once stored); null when not fresh.
  std::shared_ptr<const std::vector<attendance::PlanDraft>> fresh_shared(std::chrono::year_month_day date,
                                                                       std::chrono::steady_clock::time_point now) const;
  void store(std::chrono::year_month_day date, std::vector<attendance::PlanDraft> drafts,
             std::chrono::steady_clock::time_point at);
  void store_shared(std::chrono::year_month_day date, std::shared_ptr<const std::vector<attendance::PlanDraft>> drafts,
                    std::chrono::steady_clock::time_point at);

 private:
  mutable std::shared_mutex mu_;
  std::chrono::year_month_day date_;
  std::shared_ptr<const std::vector<attendance::PlanDraft>> drafts_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// The calendar day the phone views call today: at UTC+03:00, like every local time of the program.
std::chrono::year_month_day mobile_today(const runtime::Clock& clock);

// Today's drafts from the cache or computed; an empty list (logged) when they cannot be. Blocking.
std::vector<attendance::PlanDraft> today_day_drafts(DayDraftCache& cache, db::Pool& pool, const runtime::Clock& clock);
// The same, shared with the cache rather than copied, for those that only read them.
std::shared_ptr<const std::vector<attendance::PlanDraft>> today_day_drafts_shared(DayDraftCache& cache, db::Pool& pool,
                                                                                 const runtime::Clock& clock);

// What the day views need of the service context.
struct DayViewContext {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<DayDraftCache> cache;
  std::shared_ptr<runtime::Clock> clock;
};

// "flow.day", "person.day", "educators.list", "comparison.compute", answered as the result's
// compact JSON text (members in name order); the error is the reply's text: "unknown_op: …",
// "bad_params: date|uuid" or "service: …". Blocking.
std::expected<std::string, std::string> dispatch_mobile_op_text(std::string_view op, const nlohmann::json& params,
                                                                const MobileScope& scope, const DayViewContext& ctx);
// The same result as a JSON value.
std::expected<nlohmann::json, std::string> dispatch_mobile_op(std::string_view op, const nlohmann::json& params,
                                                              const MobileScope& scope, const DayViewContext& ctx);

}  // namespace quorel::mobile
