// New entries and exits pushed to every live phone, as the rows that phone's user may see.
#pragma once

#include "db/activity.hpp"
#include "mobile/dispatch.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorel::mobile {

// A live peer as the push needs it, taken from the session's table.
struct LivePeer {
  std::string peer_id;
  Bytes32 key{};
  std::int64_t user_id = 0;
};
std::vector<LivePeer> live_peers(const MobilePeerTable& peers);

// Seals {"topic":"activity","data":{"events":[rows]}} for each peer that has rows to see and
// queues it; answers how many frames were queued. No database work without a peer. Blocking.
std::size_t push_activities(const std::vector<db::Activity>& activities, const std::vector<LivePeer>& peers,
                            const runtime::Sender<std::string>& outbound, const MobileServiceContext& ctx);

// The notification as each live peer's user may see it: a scoped user only that educator's
// lessons, a user of masked names the educator's masked name. A peer whose scope cannot be read
// is left out. Blocking.
std::map<std::string, core::LessonNotification> notification_views(const std::vector<LivePeer>& peers,
                                                                   const core::LessonNotification& notification,
                                                                   const MobileServiceContext& ctx);

}  // namespace quorel::mobile
