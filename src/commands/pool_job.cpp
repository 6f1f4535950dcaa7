#include "commands/pool_job.hpp"

#include "core/state.hpp"
#include "db/pool.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> refuse(CommandError error) { co_return std::unexpected(std::move(error)); }

runtime::awaitable<CommandReply> answer_on(std::shared_ptr<db::Pool> pool, PoolAnswer job) {
  auto run = [pool = std::move(pool), job = std::move(job)]() mutable { return job(*pool); };
  co_return co_await runtime::spawn_blocking(std::move(run));
}

runtime::awaitable<CommandReply> answer_on_held_pool(const core::AppState& state, PoolAnswer job,
                                                     CommandError no_pool) {
  auto pool = core::held_pool(state);
  if (!pool) return refuse(std::move(no_pool));
  return answer_on(std::move(*pool), std::move(job));
}

}  // namespace quorel::commands
