#include "screens/service.hpp"

#include "accounts/settings.hpp"
#include "db/pool.hpp"
#include "db/queries/screens.hpp"
#include "db/secrets.hpp"
#include "log/log.hpp"
#include "screens/repo.hpp"
#include "screens/worker_client.hpp"
#include "util/calendar.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <limits>

namespace quorel::screens {

namespace {

const std::string& service_target() {
  static const std::string t = log::target("service::screens");
  return t;
}

// A JSON number without a fraction that fits a signed 64-bit integer.
std::optional<std::int64_t> json_integer(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

nlohmann::json parse_config(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return nlohmann::json::object();
  return v;
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// "%H:%M": one or two digits each, blanks allowed before each number, nothing after the minute.
bool reads_as_hour_minute(std::string_view s) { return util::parse_clock_time(s, util::ClockForm::spaced).has_value(); }

ScreenOpResult validate_session_kind(const nlohmann::json& config, db::Connection& c) {
  if (auto code = validate_session_screen_config(config)) return std::unexpected(*code);
  const std::string uuid = config.at("educator_uuid").get<std::string>();
  auto st = c.prepare("SELECT individual_type, source, deleted_at, merged_into_uuid FROM individuals WHERE uuid = ?1",
                      uuid);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("educator_not_found"));
  if (!st->is_null(2) || !st->is_null(3)) return std::unexpected(std::string("educator_not_found"));
  if (st->is_null(0) || st->column_type(0) != db::ValueType::integer || st->column_int64(0) != 2)
    return std::unexpected(std::string("educator_role_invalid"));
  if (st->column_type(1) != db::ValueType::text || st->column_text(1) != "zuv")
    return std::unexpected(std::string("educator_camera_unlinked"));
  return {};
}

ScreenOpResult validate_service_kind(const nlohmann::json& config, db::Connection& c) {
  const std::string invalid = "invalid_config";
  for (const char* key : {"pickup_lead_min", "dropoff_lead_min", "done_keep_min", "missing_keep_min"}) {
    if (const auto* v = member(config, key)) {
      auto n = json_integer(*v);
      if (!n || *n < 0 || *n > 720) return std::unexpected(invalid);
    }
  }
  if (const auto* v = member(config, "lists")) {
    if (!v->is_string()) return std::unexpected(invalid);
    auto s = v->get<std::string>();
    if (s != "both" && s != "dropoff" && s != "pickup") return std::unexpected(invalid);
  }
  if (const auto* v = member(config, "group_by")) {
    if (!v->is_string()) return std::unexpected(invalid);
    auto s = v->get<std::string>();
    if (s != "hour" && s != "service") return std::unexpected(invalid);
  }
  for (const char* key : {"tomorrow_from", "tomorrow_until"}) {
    if (const auto* v = member(config, key)) {
      if (!v->is_string() || !reads_as_hour_minute(v->get<std::string>())) return std::unexpected(invalid);
    }
  }
  std::vector<std::int64_t> ids;
  if (const auto* v = member(config, "service_ids"); v && v->is_array()) {
    for (const auto& e : *v)
      if (auto n = json_integer(e)) ids.push_back(*n);
  }
  if (ids.empty()) return std::unexpected(std::string("service_ids_missing"));
  int found = 0;
  for (auto id : ids) {
    auto hit = c.query_value<std::int64_t>("SELECT 1 FROM services WHERE id = ?1", id);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) ++found;
  }
  if (found == 0) return std::unexpected(std::string("service_ids_missing"));
  return {};
}

std::string text_of(ScreenKind k) { return std::string(wire_text(k)); }
std::string text_of(ScreenMode m) { return std::string(wire_text(m)); }
std::string text_of(RoleFilter r) { return std::string(wire_text(r)); }
std::string text_of(NameDisplay n) { return std::string(wire_text(n)); }

db::Blob to_blob(const std::array<std::uint8_t, 16>& a) { return db::Blob(a.begin(), a.end()); }

struct Sealed {
  db::Blob enc;
  db::Blob nonce;
};

ScreenOp<Sealed> seal_password(const config::Key32& key, const std::string& password) {
  auto sealed = db::encrypt_secret(key, password);
  if (!sealed) return std::unexpected(ScreenError::cipher(sealed.error().detail).to_string());
  if (sealed->nonce.size() != 12) return std::unexpected(ScreenError::key_length().to_string());
  return Sealed{std::move(sealed->ciphertext), std::move(sealed->nonce)};
}

std::string signing_key_missing(const ScreenServiceContext& ctx) {
  return "worker signing key unavailable: " + ctx.signing_key.error();
}

// The settings' addresses overlaid by what the worker answered; written only when it answered one.
void store_transport_urls(db::Pool& pool, const RegisterResp& reply, const std::optional<std::string>& relay,
                          const std::optional<std::string>& presence, std::string_view warn_prefix) {
  if (!reply.relay_url && !reply.presence_url) return;
  auto stored = accounts::update_service_urls(pool, reply.relay_url ? reply.relay_url : relay,
                                              reply.presence_url ? reply.presence_url : presence);
  if (!stored) log::warn(service_target(), std::string(warn_prefix) + stored.error().to_string());
}

void with_pooled(db::Pool& pool, const std::function<db::Result<void>(db::Connection&)>& f, const std::string& what) {
  auto conn = pool.acquire();
  db::Result<void> r = conn ? f(**conn) : db::Result<void>(std::unexpected(conn.error()));
  if (!r) log::warn(service_target(), what + r.error());
}

}  // namespace

std::optional<std::string> validate_screen_name_password(ScreenInput& input) {
  auto trimmed = util::trim_white_space(input.name);
  if (trimmed.empty()) return std::string("name_empty");
  input.name = std::string(trimmed);
  if (input.password.empty()) return std::string("password_empty");
  return std::nullopt;
}

std::optional<std::string> validate_session_screen_config(const nlohmann::json& config) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& obj = config.is_object() ? config : kEmpty;
  const auto* uuid = member(obj, "educator_uuid");
  if (!uuid || !uuid->is_string() || uuid->get<std::string>().empty()) return std::string("educator_uuid_missing");
  auto out_of = [&](const char* key, std::int64_t max) {
    const auto* v = member(obj, key);
    if (!v) return false;
    auto n = json_integer(*v);
    return n && (*n < 0 || *n > max);
  };
  if (out_of("exit_extra_min", 10)) return std::string("exit_extra_min_out_of_range");
  if (out_of("flash_duration_s", 30)) return std::string("flash_duration_s_out_of_range");
  if (out_of("sound_volume", 100)) return std::string("sound_volume_out_of_range");
  if (const auto* tone = member(obj, "sound_tone"); tone && tone->is_string()) {
    auto t = tone->get<std::string>();
    if (t != "tts" && t != "tone1" && t != "tone2" && t != "tone3") return std::string("sound_tone_invalid");
  }
  return std::nullopt;
}

ScreenOpResult validate_screen_config(const ScreenInput& input, db::Connection& c) {
  if (input.kind == ScreenKind::educator_session_tracking) return validate_session_kind(parse_config(input.config_json), c);
  if (input.kind == ScreenKind::service_tracking) return validate_service_kind(parse_config(input.config_json), c);
  return {};
}

nlohmann::json screen_create_audit(const ScreenDetail& d) {
  return nlohmann::json{{"id", d.id}, {"name", d.name}, {"kind", text_of(d.kind)}, {"mode", text_of(d.mode)}};
}

ScreenOp<CreatedScreen> create_screen(const ScreenServiceContext& ctx, ScreenInput input) {
  if (auto code = validate_screen_name_password(input)) return std::unexpected(*code);
  auto settings = accounts::load_app_settings(*ctx.pool);
  if (!settings) return std::unexpected(settings.error().to_string());

  std::int64_t id = 0;
  ScreenRecord full;
  {
    auto conn = ctx.pool->acquire();
    if (!conn) return std::unexpected(conn.error());
    auto tx = db::Transaction::immediate(**conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = validate_screen_config(input, **conn); !ok) return std::unexpected(ok.error());
    if (settings->tenant.empty()) return std::unexpected(std::string("tenant_required"));
    // Nothing may be written that could not be registered afterwards.
    if (!ctx.signing_key) return std::unexpected("worker_register_failed: " + signing_key_missing(ctx));

    db::NewScreenRow row;
    row.name = input.name;
    row.kind = text_of(input.kind);
    row.mode = text_of(input.mode);
    if (input.mode == ScreenMode::server) row.producer_token = random_hex_token();
    row.relay_url = input.relay_url;
    row.kdf_salt = to_blob(random_bytes_16());
    auto sealed = seal_password(ctx.master_key, input.password);
    if (!sealed) return std::unexpected(sealed.error());
    row.password_enc = std::move(sealed->enc);
    row.password_nonce = std::move(sealed->nonce);
    row.role_filter = text_of(input.role_filter);
    row.name_display = text_of(input.name_display);
    row.enabled = input.enabled;
    row.config_json = input.config_json;

    auto inserted = insert_screen_row(**conn, row, ctx.next_code);
    if (!inserted) return std::unexpected(inserted.error().to_string());
    id = *inserted;
    if (auto d = fetch_screen_detail_row(**conn, ctx.master_key, id); !d) return std::unexpected(d.error().to_string());
    auto r = fetch_screen_row(**conn, id);
    if (!r) return std::unexpected(r.error().to_string());
    full = std::move(*r);
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  }

  ScreenRegistration body;
  body.mode = full.mode;
  body.tenant = settings->tenant;
  body.code = full.access_code;
  if (full.producer_token) body.producer_token_hash = sha256_hex(*full.producer_token);
  auto client = worker_client_for(ctx.worker_url, settings->tenant, *ctx.signing_key);
  auto reply = client ? worker_register(*client, body) : std::expected<RegisterResp, WorkerError>(std::unexpected(client.error()));
  if (!reply) {
    with_pooled(*ctx.pool, [&](db::Connection& c) { return db::delete_screen_row(c, id); },
                "rollback delete failed for screen " + std::to_string(id) + ": ");
    return std::unexpected("worker_register_failed: " + reply.error().to_string());
  }
  if (reply->producer_jwt) {
    with_pooled(*ctx.pool, [&](db::Connection& c) { return db::set_screen_producer_jwt(c, *reply->producer_jwt, id); },
                "failed to persist producer_jwt for screen " + std::to_string(id) + ": ");
  }
  if (reply->relay_url) {
    with_pooled(*ctx.pool, [&](db::Connection& c) { return db::set_screen_relay_url(c, reply->relay_url, id); },
                "failed to persist relay_url for screen " + std::to_string(id) + ": ");
  }
  store_transport_urls(*ctx.pool, *reply, settings->relay_url, settings->presence_url,
                       "failed to persist tenant transport URLs: ");
  auto detail = fetch_screen_detail(*ctx.pool, ctx.master_key, id);
  if (!detail) return std::unexpected(detail.error().to_string());
  return CreatedScreen{std::move(*detail), reply->relay_url, reply->presence_url};
}

ScreenOp<UpdatedScreen> update_screen(const ScreenServiceContext& ctx, std::int64_t id, ScreenInput input) {
  // An empty password means "unchanged": answers never carry the stored one, so the form cannot
  // send it back.
  const bool keep_password = input.password.empty();
  if (keep_password) input.password = "-";
  if (auto code = validate_screen_name_password(input)) return std::unexpected(*code);
  if (keep_password) input.password.clear();

  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(conn.error());
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = validate_screen_config(input, **conn); !ok) return std::unexpected(ok.error());

  nlohmann::json before = nullptr;
  if (auto text = db::screen_before_state(**conn, id); text && *text) {
    auto parsed = nlohmann::json::parse(**text, nullptr, false);
    if (!parsed.is_discarded()) before = std::move(parsed);
  }
  auto current = fetch_screen_row(**conn, id);
  if (!current) return std::unexpected(current.error().to_string());

  db::ScreenUpdateRow row;
  row.password_enc = current->password_enc;
  row.password_nonce = current->password_nonce;
  row.kdf_salt = current->kdf_salt;
  if (!keep_password) {
    auto stored = open_screen_password(ctx.master_key, current->password_enc, current->password_nonce);
    if (!stored) return std::unexpected(stored.error().to_string());
    if (*stored != input.password) {
      row.kdf_salt = to_blob(random_bytes_16());
      auto sealed = seal_password(ctx.master_key, input.password);
      if (!sealed) return std::unexpected(sealed.error());
      row.password_enc = std::move(sealed->enc);
      row.password_nonce = std::move(sealed->nonce);
    }
  }
  row.name = input.name;
  row.kind = text_of(input.kind);
  row.mode = text_of(input.mode);
  row.relay_url = input.relay_url;
  row.role_filter = text_of(input.role_filter);
  row.name_display = text_of(input.name_display);
  row.enabled = input.enabled;
  row.config_json = input.config_json;
  if (auto w = db::update_screen_row(**conn, row, id); !w) return std::unexpected(w.error());
  auto detail = fetch_screen_detail_row(**conn, ctx.master_key, id);
  if (!detail) return std::unexpected(detail.error().to_string());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  nlohmann::json after{{"name", detail->name}, {"kind", text_of(detail->kind)}, {"mode", text_of(detail->mode)}};
  return UpdatedScreen{std::move(*detail), std::move(before), std::move(after)};
}

ScreenOp<ScreenDetail> set_screen_password(const ScreenServiceContext& ctx, std::int64_t id,
                                           const std::string& new_password) {
  if (new_password.empty()) return std::unexpected(std::string("password_empty"));
  auto salt = to_blob(random_bytes_16());
  auto sealed = seal_password(ctx.master_key, new_password);
  if (!sealed) return std::unexpected(sealed.error());
  {
    auto conn = ctx.pool->acquire();
    if (!conn) return std::unexpected(conn.error());
    if (auto w = db::set_screen_password_row(**conn, sealed->enc, sealed->nonce, salt, id); !w)
      return std::unexpected(w.error());
  }
  auto detail = fetch_screen_detail(*ctx.pool, ctx.master_key, id);
  if (!detail) return std::unexpected(detail.error().to_string());
  return std::move(*detail);
}

ScreenOpResult set_screen_enabled(const ScreenServiceContext& ctx, std::int64_t id, bool enabled) {
  auto conn = ctx.pool->acquire();
  if (!conn) return std::unexpected(conn.error());
  return db::set_screen_enabled_row(**conn, enabled, id);
}

ScreenOp<PreparedDelete> prepare_screen_delete(const ScreenServiceContext& ctx, std::int64_t id) {
  PreparedDelete p;
  p.id = id;
  if (auto row = get_screen_row(*ctx.pool, id)) p.row = std::move(*row);
  auto settings = accounts::load_app_settings(*ctx.pool);
  if (!settings) return std::unexpected(settings.error().to_string());
  p.tenant = settings->tenant;
  return p;
}

ScreenOpResult finish_screen_delete(const ScreenServiceContext& ctx, const PreparedDelete& p) {
  {
    auto conn = ctx.pool->acquire();
    if (!conn) return std::unexpected(conn.error());
    if (auto d = db::delete_screen_row(**conn, p.id); !d) return std::unexpected(d.error());
  }
  if (!p.row) return {};
  const std::string prefix = "worker delete failed for screen " + std::to_string(p.id) + ": ";
  if (!ctx.signing_key) {
    log::warn(service_target(), prefix + signing_key_missing(ctx));
    return {};
  }
  auto client = worker_client_for(ctx.worker_url, p.tenant, *ctx.signing_key);
  auto sent = client ? worker_delete(*client, p.row->access_code, ProducerTokenField{p.row->producer_token})
                     : std::expected<void, WorkerError>(std::unexpected(client.error()));
  if (!sent) log::warn(service_target(), prefix + sent.error().to_string());
  return {};
}

ScreenOp<ScreenDetail> regenerate_access_code(const ScreenServiceContext& ctx, std::int64_t id) {
  auto before = get_screen_row(*ctx.pool, id);
  if (!before) return std::unexpected(before.error().to_string());
  // Read before the row changes: a failed read must not leave a rotated code nobody was told of.
  auto settings = accounts::load_app_settings(*ctx.pool);
  if (!settings) return std::unexpected(settings.error().to_string());
  auto detail = rotate_access_code_row(*ctx.pool, ctx.master_key, id, ctx.next_code);
  if (!detail) return std::unexpected(detail.error().to_string());
  auto after = get_screen_row(*ctx.pool, id);
  if (!after) return std::unexpected(after.error().to_string());

  const std::string prefix = "worker rotate failed for screen " + std::to_string(id) + ": ";
  if (!ctx.signing_key) {
    log::warn(service_target(), prefix + signing_key_missing(ctx));
    return std::move(*detail);
  }
  ScreenCodeRotation body;
  body.old_code = before->access_code;
  body.new_code = after->access_code;
  if (before->producer_token && after->producer_token) {
    body.old_producer_token = before->producer_token;
    body.new_producer_token_hash = sha256_hex(*after->producer_token);
  }
  auto client = worker_client_for(ctx.worker_url, settings->tenant, *ctx.signing_key);
  auto reply = client ? worker_rotate(*client, body) : std::expected<RegisterResp, WorkerError>(std::unexpected(client.error()));
  if (!reply) {
    log::warn(service_target(), prefix + reply.error().to_string());
    return std::move(*detail);
  }
  if (reply->producer_jwt) {
    with_pooled(*ctx.pool, [&](db::Connection& c) { return db::set_screen_producer_jwt(c, *reply->producer_jwt, id); },
                "failed to persist new producer_jwt for screen " + std::to_string(id) + ": ");
  }
  if (reply->relay_url) {
    with_pooled(*ctx.pool, [&](db::Connection& c) { return db::set_screen_relay_url(c, reply->relay_url, id); },
                "failed to persist relay_url for screen " + std::to_string(id) + ": ");
  }
  if (reply->relay_url || reply->presence_url) {
    auto again = accounts::load_app_settings(*ctx.pool);
    if (!again) {
      log::warn(service_target(), "failed to persist tenant transport URLs after rotate: " + again.error().to_string());
    } else {
      store_transport_urls(*ctx.pool, *reply, again->relay_url, again->presence_url,
                           "failed to persist tenant transport URLs after rotate: ");
    }
  }
  return std::move(*detail);
}

}  // namespace quorel::screens
