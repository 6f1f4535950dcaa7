#include "mobile/activity_push.hpp"

#include "accounts/users.hpp"
#include "db/pool.hpp"

namespace quorel::mobile {

std::vector<LivePeer> live_peers(const MobilePeerTable& peers) {
  std::vector<LivePeer> out;
  for (const auto& [id, p] : peers) {
    if (p.live()) out.push_back({id, p.key, *p.user_id});
  }
  return out;
}

std::size_t push_activities(const std::vector<db::Activity>& activities, const std::vector<LivePeer>& peers,
                            const runtime::Sender<std::string>& outbound, const MobileServiceContext& ctx) {
  if (peers.empty() || activities.empty()) return 0;
  auto drafts = today_day_drafts(*ctx.day_cache, *ctx.pool, *ctx.clock);

  // Masked names once per person of today's lessons; a failed lookup leaves "—".
  MaskedNameIndex names;
  auto look_up = [&](const std::optional<std::string>& uuid) {
    if (!uuid || names.contains(*uuid)) return;
    if (auto name = db::select_masked_name(*ctx.pool, *uuid)) names.emplace(*uuid, *name);
  };
  for (const auto& d : drafts) {
    look_up(d.educator.zuv_uuid);
    for (const auto& s : d.students) look_up(s.zuv_uuid);
  }
  const auto planned = mobile_people_by_role(drafts, names);
  MobilePeople all;
  if (auto people = db::select_all_individuals(*ctx.pool)) all = mobile_people_all(*people);
  for (const auto& [uuid, p] : planned) all.insert_or_assign(uuid, p);

  std::vector<FlowActivity> rows;
  rows.reserve(activities.size());
  for (const auto& a : activities) {
    rows.push_back({a.individual_uuid, db::activity_type_text(a.activity_type), a.activity_time});
  }

  std::size_t queued = 0;
  for (const auto& peer : peers) {
    auto view = accounts::mobile_user_view_scope(*ctx.pool, peer.user_id);
    if (!view) continue;
    auto educator = accounts::mobile_user_scoped_educator(*ctx.pool, peer.user_id);
    if (!educator) continue;
    const auto& map = view->first == "all" ? all : planned;
    auto items = mobile_map_directions(rows, map, *educator, view->second);
    if (items.empty()) continue;
    const nlohmann::json event = {{"data", {{"events", std::move(items)}}}, {"topic", "activity"}};
    if (outbound.send(seal_mobile_frame(peer.key, "event", peer.peer_id, event).text)) ++queued;
  }
  return queued;
}

std::map<std::string, core::LessonNotification> notification_views(const std::vector<LivePeer>& peers,
                                                                   const core::LessonNotification& notification,
                                                                   const MobileServiceContext& ctx) {
  std::map<std::string, core::LessonNotification> out;
  if (peers.empty()) return out;
  // The lesson's educator, read once; a plan gone or unreadable has none.
  std::optional<std::string> educator;
  if (auto conn = ctx.pool->acquire()) {
    auto read = (*conn)->query_value<std::optional<std::string>>("SELECT educator_zuv_uuid FROM plans WHERE id = ?1",
                                                                 notification.plan_id);
    if (read && *read) educator = **read;
  }
  std::optional<std::string> masked;
  for (const auto& peer : peers) {
    auto view = accounts::mobile_user_view_scope(*ctx.pool, peer.user_id);
    auto scoped = accounts::mobile_user_scoped_educator(*ctx.pool, peer.user_id);
    if (!view || !scoped) continue;
    if (*scoped && *scoped != educator) continue;
    auto seen = notification;
    if (view->second == "masked") {
      if (!masked) {
        masked = "—";
        if (educator) {
          if (auto name = db::select_masked_name(*ctx.pool, *educator)) masked = *name;
        }
      }
      seen.educator_display = *masked;
    }
    out.emplace(peer.peer_id, std::move(seen));
  }
  return out;
}

}  // namespace quorel::mobile
