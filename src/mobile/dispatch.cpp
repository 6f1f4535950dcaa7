#include "mobile/dispatch.hpp"

#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "mobile/early_start.hpp"
#include "wire/json.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"

namespace quorel::mobile {

namespace {

nlohmann::json ok_reply(const nlohmann::json& id, std::optional<nlohmann::json> result) {
  nlohmann::json r = {{"id", id}, {"ok", true}};
  if (result) r["result"] = std::move(*result);
  return r;
}

nlohmann::json err_reply(const nlohmann::json& id, std::string_view code) {
  return {{"err", code}, {"id", id}, {"ok", false}};
}

// The user's scope; nothing when the scoped educator cannot be read.
std::optional<MobileScope> load_scope(db::Pool& pool, std::int64_t user_id) {
  auto educator = accounts::mobile_user_scoped_educator(pool, user_id);
  if (!educator) return std::nullopt;
  MobileScope scope;
  scope.user_id = user_id;
  scope.scoped_educator_uuid = *educator;
  if (auto view = accounts::mobile_user_view_scope(pool, user_id)) {
    scope.flow_scope = view->first;
    scope.name_display = view->second;
  }
  return scope;
}

// Without a scoped educator every plan is in scope; with one, a plan of that educator, or a plan
// that does not exist (the check then answers for it).
bool plan_in_scope(db::Pool& pool, std::int64_t plan_id, const std::optional<std::string>& scoped) {
  if (!scoped) return true;
  auto conn = pool.acquire();
  if (!conn) return false;
  bool found = false;
  std::optional<std::string> educator;
  auto read = (*conn)->for_each(
      "SELECT educator_zuv_uuid FROM plans WHERE id = ?1",
      [&](const db::Statement& st) {
        found = true;
        educator = st.get<std::optional<std::string>>(0);
      },
      plan_id);
  if (!read) return false;
  if (!found) return true;
  return educator && *educator == *scoped;
}

nlohmann::json early_start_info(const MobileServiceContext& ctx, const MobileScope& scope, const nlohmann::json& id,
                                std::int64_t plan_id) {
  auto can = accounts::mobile_user_can_start_early(*ctx.pool, scope.user_id);
  // Scope and right first: a lesson out of scope reveals nothing of its day.
  if (!can || !*can || !plan_in_scope(*ctx.pool, plan_id, scope.scoped_educator_uuid)) {
    return err_reply(id, "forbidden");
  }
  const auto instant = ctx.clock->system_now();
  auto checked = check_early_start(*ctx.pool, plan_id, wall_clock_text(instant), instant);
  if (!checked) return err_reply(id, checked.error());
  return ok_reply(id, wire::to_generic(*checked));
}

nlohmann::json early_start_apply(const MobileServiceContext& ctx, const MobileScope& scope, const nlohmann::json& id,
                                 const nlohmann::json& params) {
  EarlyStartRequest req;
  req.id = id;
  req.plan_id = param_int(params, "plan_id");
  req.new_start = param_text(params, "new_start");
  req.instant = ctx.clock->system_now();
  req.now = wall_clock_text(req.instant);
  req.user_id = scope.user_id;
  req.scoped_educator = scope.scoped_educator_uuid;
  auto applied = apply_early_start(*ctx.pool, req);
  if (applied.moved_start_at) {
    // The moved lesson has no computed times until its day is computed again.
    if (ctx.auto_compute) plans::recompute_day_of_timestamp(*ctx.auto_compute, *applied.moved_start_at);
    if (ctx.audit) {
      core::send_audit_entry(*ctx.audit, scope.user_id, std::nullopt, "lesson.early_start",
                             {{"new_start", req.new_start}, {"plan_id", req.plan_id}});
    }
  }
  return std::move(applied.reply);
}

}  // namespace

std::string param_text(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return {};
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::int64_t param_int(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return -1;
  auto it = params.find(name);
  if (it == params.end()) return -1;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // An unsigned value only fits while it is within the signed range.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return -1;
}

MobileRpcRequest read_mobile_request(const nlohmann::json& value) {
  MobileRpcRequest r;
  if (!value.is_object()) return r;
  if (auto it = value.find("id"); it != value.end()) r.id = *it;
  if (auto it = value.find("op"); it != value.end() && it->is_string()) r.op = it->get<std::string>();
  if (auto it = value.find("params"); it != value.end() && it->is_object()) r.params = *it;
  if (auto it = value.find("authorization"); it != value.end() && it->is_string()) {
    r.authorization = it->get<std::string>();
  }
  return r;
}

// Blocking jobs are named before they are awaited: g++ 12 destroys a lambda temporary of a
// co_await expression twice.
runtime::awaitable<std::vector<MobileOutFrame>> dispatch_mobile_rpc(std::string peer_id, nlohmann::json payload,
                                                                    MobilePeerTable& peers,
                                                                    const MobileServiceContext& ctx) {
  auto found = peers.find(peer_id);
  if (found == peers.end()) co_return std::vector<MobileOutFrame>{};
  const Bytes32 key = found->second.key;
  auto opened = open_mobile_payload(key, payload);
  if (!opened) co_return std::vector<MobileOutFrame>{};
  const auto req = read_mobile_request(*opened);
  auto reply = [&](const nlohmann::json& response) {
    return std::vector<MobileOutFrame>{seal_mobile_frame(key, "rpc_resp", peer_id, response)};
  };
  // The table may have changed only through this task; the entry is looked up again after each wait.
  auto set_user = [&](std::optional<std::int64_t> user, std::optional<std::string> hash) {
    if (auto it = peers.find(peer_id); it != peers.end()) {
      it->second.user_id = user;
      it->second.session_hash = std::move(hash);
    }
  };

  if (req.op == "login") {
    auto username = param_text(req.params, "username");
    auto password = param_text(req.params, "password");
    // Password checks are slow on purpose: off the loop's threads.
    auto sign_in = [&ctx, username, password] { return mobile_login(ctx, username, password); };
    auto signing_in = runtime::spawn_blocking(std::move(sign_in));
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in) co_return reply(err_reply(req.id, "bad_credentials"));
    set_user(signed_in->user_id, signed_in->token_hash);
    co_return reply(ok_reply(req.id, nlohmann::json{{"can_start_early", signed_in->can_start_early},
                                                    {"display_name", signed_in->display_name},
                                                    {"token", signed_in->token}}));
  }

  auto token = bearer_token(req.authorization);
  std::optional<std::int64_t> user;
  std::string hash;
  if (token) {
    hash = token_hash_hex(*token);
    auto pool = ctx.pool;
    auto check = [pool, hash] { return check_mobile_token(*pool, hash); };
    auto checking = runtime::spawn_blocking(std::move(check));
    user = co_await std::move(checking);
  }
  if (!user) {
    // A revoked or foreign token ends what this phone receives, not only this request.
    set_user(std::nullopt, std::nullopt);
    co_return reply(err_reply(req.id, "unauthorized"));
  }
  set_user(*user, hash);

  if (req.op == "push.register") {
    auto push_token = param_text(req.params, "token");
    auto platform = param_text(req.params, "platform");
    auto push = [&ctx, push_token, platform] { return register_push_token(ctx.push, push_token, platform); };
    auto pushing = runtime::spawn_blocking(std::move(push));
    bool sent = co_await std::move(pushing);
    co_return reply(sent ? ok_reply(req.id, std::nullopt) : err_reply(req.id, "push_failed"));
  }

  auto pool = ctx.pool;
  const std::int64_t user_id = *user;
  auto read_scope = [pool, user_id] { return load_scope(*pool, user_id); };
  auto reading = runtime::spawn_blocking(std::move(read_scope));
  auto scope = co_await std::move(reading);
  if (!scope) co_return reply(err_reply(req.id, "scope_unavailable"));

  if (req.op == "lesson.early_start_info" || req.op == "lesson.early_start") {
    auto run_early = [&ctx, op = req.op, id = req.id, params = req.params, scope = *scope] {
      return op == "lesson.early_start" ? early_start_apply(ctx, scope, id, params)
                                        : early_start_info(ctx, scope, id, param_int(params, "plan_id"));
    };
    auto running = runtime::spawn_blocking(std::move(run_early));
    co_return reply(co_await std::move(running));
  }

  DayViewContext views{ctx.pool, ctx.day_cache, ctx.clock};
  // The result comes as text (a day's flow is large); the reply around it is written as text too,
  // its members in name order like every reply.
  auto run_op = [op = req.op, params = req.params, scope = *scope, views, id = req.id, key, peer_id] {
    auto result = dispatch_mobile_op_text(op, params, scope, views);
    if (!result) return seal_mobile_frame(key, "rpc_resp", peer_id, err_reply(id, result.error()));
    std::string text = "{\"id\":" + write_compact(id) + ",\"ok\":true,\"result\":";
    text += *result;
    text += '}';
    return seal_mobile_text(key, "rpc_resp", peer_id, text);
  };
  auto running = runtime::spawn_blocking(std::move(run_op));
  auto frame = co_await std::move(running);
  std::vector<MobileOutFrame> frames;
  frames.push_back(std::move(frame));
  co_return frames;
}

}  // namespace quorel::mobile
