#include "screens/producer_steps.hpp"

#include "screens/snapshot/dispatch.hpp"
#include "screens/stream.hpp"

namespace quorel::screens {

runtime::awaitable<std::expected<SealedSnapshot, SnapshotFailure>> sealed_screen_snapshot(
    std::shared_ptr<db::Pool> pool, ScreenKey key, ScreenRecord record, std::chrono::system_clock::time_point now) {
  auto snapshot = co_await build_screen_snapshot(std::move(pool), std::move(record), now);
  if (!snapshot) co_return std::unexpected(SnapshotFailure{"compute", std::move(snapshot.error())});
  auto bytes = serialize_screen_snapshot(*snapshot);
  if (!bytes) co_return std::unexpected(SnapshotFailure{"serialization", std::move(bytes.error())});
  auto sealed = seal_screen_payload(key, *bytes);
  if (!sealed) co_return std::unexpected(SnapshotFailure{"encryption", std::move(sealed.error())});
  co_return SealedSnapshot{std::move(*sealed), bytes->size()};
}

void publish_screen_status(StatusMap& statuses, std::int64_t id, const ScreenRuntimeStatus& status) {
  statuses.write([&](auto& m) {
    if (!m) m.emplace();
    (*m)[id] = status;
  });
}

std::string producer_elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

std::string producer_now_text(const runtime::Clock& clock) {
  return stream_server_time(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.system_now()));
}

}  // namespace quorel::screens
