// The steps most commands share, written once: the held pool, a job on the blocking pool, the
// job's error as the command's error value and its value as the JSON answer, so that a handler
// says only what is its own (its arguments, its job, what follows it). Included by the command
// units only. The jobs are type-erased: every answering command shares one blocking call instead
// of instantiating one of its own.
#pragma once

#include "commands/reply.hpp"
#include "core/fwd.hpp"
#include "db/fwd.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quorel::commands {

// A job's outcome with its error already the command's error value.
template <class T>
using Outcome = std::expected<T, CommandError>;

// A job on the database whose result is the command's reply, written on the blocking pool.
using PoolAnswer = std::move_only_function<CommandReply(db::Pool&)>;

// An answer that is a refusal, for a handler that refuses before it has anything to await.
runtime::awaitable<CommandReply> refuse(CommandError error);

// Runs `job` on the blocking pool with `pool`; what it answers is the command's reply.
runtime::awaitable<CommandReply> answer_on(std::shared_ptr<db::Pool> pool, PoolAnswer job);

// The same with the pool the state holds, looked up now: without one the reply is `no_pool`.
runtime::awaitable<CommandReply> answer_on_held_pool(const core::AppState& state, PoolAnswer job,
                                                     CommandError no_pool = "pool_unavailable");

// A job's error in the command's own words: as it is (a string or a CommandError; an area's failure
// record as its text), or put by a function of the area (an error code's text, a merge code).
struct ErrorAsIs {
  template <class E>
  CommandError operator()(E&& error) const {
    if constexpr (requires { error.to_string(); }) return CommandError(std::string(error.to_string()));
    else return CommandError(std::forward<E>(error));
  }
};

// The reply of an outcome: the error as the error value (put in `words`), the value as
// wire::write writes it, nothing as null.
template <class T, class E, class Words = ErrorAsIs>
CommandReply written(std::expected<T, E> outcome, Words words = {}) {
  if (!outcome) return std::unexpected(CommandError(words(std::move(outcome.error()))));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return wire::write(*outcome);
  }
}

namespace detail {
// One blocking call a value type, whatever the jobs that give it.
template <class T>
runtime::awaitable<Outcome<T>> run_erased_on(std::shared_ptr<db::Pool> pool,
                                             std::move_only_function<Outcome<T>(db::Pool&)> job) {
  return runtime::spawn_blocking([pool = std::move(pool), job = std::move(job)]() mutable { return job(*pool); });
}
}  // namespace detail

// For a command with steps of its own after the job: `job(pool)` (an std::expected) on the
// blocking pool, its error put in `words` as the command's error value.
template <class Job, class Words = ErrorAsIs>
auto run_on(std::shared_ptr<db::Pool> pool, Job job, Words words = {}) {
  using R = std::invoke_result_t<Job&, db::Pool&>;
  using T = typename R::value_type;
  return detail::run_erased_on<T>(std::move(pool),
                                  [job = std::move(job), words = std::move(words)](db::Pool& p) mutable -> Outcome<T> {
                                    auto r = job(p);
                                    if (!r) return std::unexpected(CommandError(words(std::move(r.error()))));
                                    if constexpr (std::is_void_v<T>) {
                                      return {};
                                    } else {
                                      return std::move(*r);
                                    }
                                  });
}

}  // namespace quorel::commands
