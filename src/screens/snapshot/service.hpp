// The service-tracking screen's trips and the decision of which pick-up and drop-off rows show
// now, with which status and until when.
#pragma once

#include "db/connection.hpp"
#include "screens/records.hpp"
#include "screens/snapshot/common.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorel::screens {

struct ServiceRef {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> note;  // the student's note for this service
};

// One student's services of a day: the pick-up at `start`, the drop-off at `end`.
struct ServiceDayEntry {
  util::OffsetInstant start{};
  util::OffsetInstant end{};
  std::optional<ServiceRef> pickup;
  std::optional<ServiceRef> dropoff;
  bool camera = true;
};
using ServiceDayEntries = std::map<std::string, ServiceDayEntry>;

struct ServiceTrip {
  std::string uuid;
  std::string display_name;
  util::OffsetInstant start{};
  util::OffsetInstant end{};
  std::optional<ServiceRef> pickup;
  std::optional<ServiceRef> dropoff;
  bool tomorrow = false;
  bool camera = true;
};

struct PersonPresence {
  std::optional<util::OffsetInstant> entry;
  std::optional<util::OffsetInstant> exit;
};

// Minutes, already held within 0..720 by the builder.
struct ServiceMinutes {
  std::int64_t pickup_lead = 60;
  std::int64_t dropoff_lead = 15;
  std::int64_t done_keep = 15;
  std::int64_t missing_keep = 30;
};

enum class ServiceLists { both, pickup, dropoff };

struct ClassifiedServiceRows {
  std::vector<ServiceTrackingRow> pickups;
  std::vector<ServiceTrackingRow> dropoffs;
  std::optional<util::OffsetInstant> next_pickup_at;
  std::optional<util::OffsetInstant> next_dropoff_at;
};

// Each student's trip of the day from the day's plans: the earliest plan gives the pick-up, the
// one that ends last the drop-off; "local:" people are never seen by a camera.
db::Result<ServiceDayEntries> load_service_trips(db::Connection& c, std::chrono::year_month_day date);

// Pure: the trips of today, then tomorrow's whose start (time of day at its own offset) is not
// after `tomorrow_until`; parts of services outside a non-empty `service_ids` are dropped.
std::vector<ServiceTrip> collect_service_trips(const ServiceDayEntries& today, const ServiceDayEntries& tomorrow,
                                               const PersonNames& names, NameDisplay name_display,
                                               const std::vector<std::int64_t>& service_ids,
                                               std::chrono::seconds tomorrow_until);

// Pure: the rows shown at `now`, sorted by day, past, time and name, and the next window times.
ClassifiedServiceRows classify_service_trips(const std::vector<ServiceTrip>& trips,
                                             const std::unordered_map<std::string, PersonPresence>& presence,
                                             util::TimePoint now, const ServiceMinutes& minutes, ServiceLists lists,
                                             bool keep_past);

}  // namespace quorel::screens
