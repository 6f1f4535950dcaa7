// A command that is one call on the database: `step(pool)` or `step(pool, body)` (the master key
// after the pool where the step needs it), answering its value, or a std::expected of it whose
// error is a text or has `to_string()`. The desktop entry
// (commands/declare.hpp `declared_on_pool`) and the web route (web_api/web_form.hpp
// `register_pool_step_route`) both run it through here, so the call is written once.
#pragma once

#include "db/fwd.hpp"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace quorel::commands {

namespace detail {
template <class R>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class E>
std::string step_error_text(E&& error) {
  if constexpr (requires { error.to_string(); }) return error.to_string();
  else return std::string(std::forward<E>(error));
}

template <auto Step, class Body, class... Held>
decltype(auto) call_step(db::Pool& pool, const Body& body, const Held&... held) {
  if constexpr (std::is_invocable_v<decltype(Step), db::Pool&, const Held&...>) return Step(pool, held...);
  else return Step(pool, held..., body);
}
}  // namespace detail

// `held` is what the step takes between the pool and the body, each side's own copy of it (the
// master key).
template <auto Step, class Body, class Answer, class... Held>
std::expected<Answer, std::string> run_pool_step(db::Pool& pool, const Body& body, const Held&... held) {
  using Result = decltype(detail::call_step<Step>(pool, body, held...));
  if constexpr (detail::is_expected<std::remove_cvref_t<Result>>::value) {
    auto result = detail::call_step<Step>(pool, body, held...);
    if (!result) return std::unexpected(detail::step_error_text(std::move(result.error())));
    if constexpr (std::is_void_v<Answer>) return {};
    else return Answer(std::move(*result));
  } else if constexpr (std::is_void_v<Answer>) {
    detail::call_step<Step>(pool, body, held...);
    return {};
  } else {
    return Answer(detail::call_step<Step>(pool, body, held...));
  }
}

}  // namespace quorel::commands
