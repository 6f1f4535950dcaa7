#include "commands/dispatcher.hpp"

#include "core/accounts.hpp"
#include "commands/bkds.hpp"
#include "commands/catalogue.hpp"
#include "commands/mebbis.hpp"
#include "commands/mobile.hpp"
#include "commands/merge.hpp"
#include "commands/lesson_hours.hpp"
#include "commands/plan_check.hpp"
#include "commands/activities.hpp"
#include "commands/people.hpp"
#include "commands/auto_sync.hpp"
#include "commands/plan_check_apply.hpp"
#include "commands/plan_import.hpp"
#include "commands/plans.hpp"
#include "commands/providers.hpp"
#include "commands/client.hpp"
#include "commands/credentials.hpp"
#include "commands/recovery.hpp"
#include "commands/screens.hpp"
#include "commands/reports.hpp"
#include "commands/settings.hpp"
#include "commands/setup.hpp"
#include "commands/updates.hpp"
#include "commands/users.hpp"
#include "commands/verify.hpp"
#include "commands/wecos_login.hpp"
#include "commands/zuv_session.hpp"
#include "desktop/shell_commands.hpp"
#include "core/startup_queries.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "wire/json.hpp"
#include "commands/records.hpp"
#include "zuv/scan.hpp"

#include <array>
#include <cstdint>
#include <exception>

namespace quorel::commands {

void Invocation::answer(CommandReply reply) {
  if (!reply_) return;
  auto fn = std::move(reply_);
  reply_ = nullptr;
  fn(std::move(reply));
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_available_yet(std::string_view name) {
  return "not available yet: the command " + std::string(name) + " has no handler in this build";
}

namespace {

constexpr std::string_view kNull = "null";

// ---- handlers ---------------------------------------------------------------------------------

CommandReply cmd_open_external_url(const core::AppHandle&, const nlohmann::json& args) {
  wire::CommandArgs a("open_external_url", args);
  auto url = a.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  if (auto r = desktop::open_external_url(*url); !r) return std::unexpected(r.error());
  return std::string(kNull);
}

CommandReply cmd_report_command_failure(const core::AppHandle&, const nlohmann::json& args) {
  wire::CommandArgs a("report_command_failure", args);
  auto command = a.required<std::string>("command");
  if (!command) return std::unexpected(command.error());
  auto kind = a.optional<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto detail = a.optional<std::string>("detail");
  if (!detail) return std::unexpected(detail.error());
  desktop::report_command_failure(*command, *kind, *detail);
  return std::string(kNull);
}

CommandReply cmd_log_window_debug_event(const core::AppHandle&, const nlohmann::json& args) {
  wire::CommandArgs a("log_window_debug_event", args);
  auto event = a.required<std::string>("event");
  if (!event) return std::unexpected(event.error());
  auto detail = a.optional<std::string>("detail");
  if (!detail) return std::unexpected(detail.error());
  desktop::log_window_debug_event(*event, *detail);
  return std::string(kNull);
}

CommandReply cmd_restart_app(const core::AppHandle& app, const nlohmann::json&) {
  if (app.shell) desktop::restart_app(*app.shell);
  // A successful restart never comes back here; a failed one must not leave the caller waiting.
  return std::unexpected(std::string("restart failed"));
}

// The setup commands' entries: internal linkage (this namespace), so that the table's
// compile-time check can tell they are not null (with the sanitizers on, g++ cannot for a function
// of external linkage).
runtime::awaitable<CommandReply> cmd_setup_credentials(core::AppHandle app, nlohmann::json args) {
  return setup_credentials_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_sync_tenant_from_api(core::AppHandle app, nlohmann::json args) {
  return sync_tenant_from_api_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_suggest_ip_range(core::AppHandle, nlohmann::json) {
  auto job = [] { return desktop::suggest_ip_range(); };
  auto range = co_await runtime::spawn_blocking(std::move(job));
  if (!range) co_return std::string(kNull);
  nlohmann::ordered_json out;
  out["start"] = range->start;
  out["end"] = range->end;
  co_return out.dump();
}

runtime::awaitable<CommandReply> cmd_scan_ip_range_for_zuv(core::AppHandle, nlohmann::json args) {
  wire::CommandArgs a("scan_ip_range_for_zuv", args);
  auto start = a.required<std::string>("start");
  if (!start) co_return std::unexpected(start.error());
  auto end = a.required<std::string>("end");
  if (!end) co_return std::unexpected(end.error());
  // The user picks the server among what answers: every candidate is taken as it is.
  zuv::CandidateCheck accept = [](std::string) -> runtime::awaitable<bool> { co_return true; };
  auto scan = zuv::scan_address_range(std::move(*start), std::move(*end), std::move(accept), zuv::ScanSettings{});
  auto found = co_await std::move(scan);
  co_return found ? nlohmann::json(*found).dump() : std::string(kNull);
}

runtime::awaitable<CommandReply> cmd_verify_zuv_data(core::AppHandle app, nlohmann::json args) {
  return verify_zuv_data_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_get_startup_state(core::AppHandle app, nlohmann::json) {
  static const core::StartupQueries queries = core::database_startup_queries();
  auto state = co_await compute_startup_state(*app.state, queries);
  if (!state) co_return std::unexpected(state.error());
  commands::StartupState answer;
  answer.status = wire::enum_from_text<commands::StartupStatus>(core::startup_state_text(*state)).value();
  co_return wire::write(answer);
}

runtime::awaitable<CommandReply> cmd_local_user_login(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("local_user_login", args);
  auto username = a.required<std::string>("username");
  if (!username) co_return std::unexpected(username.error());
  auto password = a.required<std::string>("password");
  if (!password) co_return std::unexpected(password.error());
  auto remember = a.required<bool>("remember");
  if (!remember) co_return std::unexpected(remember.error());
  auto auto_login = a.required<bool>("autoLogin");
  if (!auto_login) co_return std::unexpected(auto_login.error());
  core::LocalLoginArgs login;
  login.username = std::move(*username);
  login.password = std::move(*password);
  login.remember = *remember;
  login.auto_login = *auto_login;
  auto task = local_user_login(*app.state, std::move(login));
  auto session = co_await std::move(task);
  if (!session) co_return std::unexpected(session.error());
  co_return wire::write(*session);
}

runtime::awaitable<CommandReply> cmd_mobile_user_create(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("mobile_user_create", args);
  accounts::MobileUserInput in;
  auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    auto v = a.required<std::string>(key);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  for (auto [key, out] : {std::pair{"displayName", &in.display_name}, std::pair{"username", &in.username},
                          std::pair{"password", &in.password}, std::pair{"role", &in.role}}) {
    if (auto r = text(key, *out); !r) co_return std::unexpected(r.error());
  }
  auto educator = a.optional<std::string>("scopedEducatorUuid");
  if (!educator) co_return std::unexpected(educator.error());
  in.scoped_educator_uuid = std::move(*educator);
  auto early = a.required<bool>("canStartEarly");
  if (!early) co_return std::unexpected(early.error());
  in.can_start_early = *early;
  for (auto [key, out] : {std::pair{"flowScope", &in.flow_scope}, std::pair{"nameDisplay", &in.name_display}}) {
    if (auto r = text(key, *out); !r) co_return std::unexpected(r.error());
  }
  auto task = mobile_user_create(*app.state, std::move(in));
  auto id = co_await std::move(task);
  if (!id) co_return std::unexpected(id.error());
  co_return std::to_string(*id);
}

// The table's compile-time check needs handlers of this unit; the bodies are in commands_recovery.
runtime::awaitable<CommandReply> cmd_recovery_install_code(core::AppHandle app, nlohmann::json args) {
  return recovery_install_code_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_recovery_verify_code(core::AppHandle app, nlohmann::json args) {
  return recovery_verify_code_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_recovery_reset_password(core::AppHandle app, nlohmann::json args) {
  return recovery_reset_password_command(std::move(app), std::move(args));
}

// The mobile link and mobile account commands (bodies in commands/mobile.cpp).
runtime::awaitable<CommandReply> cmd_mobile_enable(core::AppHandle app, nlohmann::json args) {
  return mobile_enable_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_disable(core::AppHandle app, nlohmann::json args) {
  return mobile_disable_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_rotate_pin(core::AppHandle app, nlohmann::json args) {
  return mobile_rotate_pin_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_mobile_provisioning_info(core::AppHandle app, nlohmann::json args) {
  return get_mobile_provisioning_info_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_educators_for_mobile_scope(core::AppHandle app, nlohmann::json args) {
  return get_educators_for_mobile_scope_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_user_list(core::AppHandle app, nlohmann::json args) {
  return mobile_user_list_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_user_delete(core::AppHandle app, nlohmann::json args) {
  return mobile_user_delete_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_user_reset_password(core::AppHandle app, nlohmann::json args) {
  return mobile_user_reset_password_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mobile_user_update_permissions(core::AppHandle app, nlohmann::json args) {
  return mobile_user_update_permissions_command(std::move(app), std::move(args));
}

// The people commands (bodies in commands/people.cpp).
#define QUOREL_PEOPLE_COMMAND(name)                                                   \
  runtime::awaitable<CommandReply> cmd_##name(core::AppHandle app, nlohmann::json args) { \
    return name##_command(std::move(app), std::move(args));                           \
  }
QUOREL_PEOPLE_COMMAND(get_db_stats)
QUOREL_PEOPLE_COMMAND(list_educators)
QUOREL_PEOPLE_COMMAND(list_individuals)
QUOREL_PEOPLE_COMMAND(set_individual_service)
QUOREL_PEOPLE_COMMAND(get_individual_contact)
QUOREL_PEOPLE_COMMAND(set_individual_contact)
QUOREL_PEOPLE_COMMAND(set_educator_sort_order)
QUOREL_PEOPLE_COMMAND(set_individual_visible_weekdays)
QUOREL_PEOPLE_COMMAND(set_individual_show_in_planning)
QUOREL_PEOPLE_COMMAND(set_individual_default_lesson_kind)
QUOREL_PEOPLE_COMMAND(create_local_person)
QUOREL_PEOPLE_COMMAND(update_local_person)
QUOREL_PEOPLE_COMMAND(set_person_masked_overrides)
QUOREL_PEOPLE_COMMAND(set_person_manual)
QUOREL_PEOPLE_COMMAND(soft_delete_person)
QUOREL_PEOPLE_COMMAND(restore_person)
QUOREL_PEOPLE_COMMAND(hard_delete_person)
QUOREL_PEOPLE_COMMAND(preview_person_delete)
QUOREL_PEOPLE_COMMAND(preview_person_merge)
QUOREL_PEOPLE_COMMAND(merge_people)
QUOREL_PEOPLE_COMMAND(list_person_merge_candidates)
QUOREL_PEOPLE_COMMAND(take_unsurfaced_person_merge_candidates)
QUOREL_PEOPLE_COMMAND(dismiss_person_merge_candidate)
QUOREL_PEOPLE_COMMAND(prepare_local_person_merge)
QUOREL_PEOPLE_COMMAND(sync_all_individuals)
#undef QUOREL_PEOPLE_COMMAND
// The day commands (commands/plans).
runtime::awaitable<CommandReply> cmd_create_manual_plan(core::AppHandle app, nlohmann::json args) {
  return create_manual_plan_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_update_manual_plan(core::AppHandle app, nlohmann::json args) {
  return update_manual_plan_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_delete_manual_plan(core::AppHandle app, nlohmann::json args) {
  return delete_manual_plan_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_delete_plans_for_date(core::AppHandle app, nlohmann::json args) {
  return delete_plans_for_date_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_list_services(core::AppHandle app, nlohmann::json args) {
  return list_services_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_create_service(core::AppHandle app, nlohmann::json args) {
  return create_service_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_update_service(core::AppHandle app, nlohmann::json args) {
  return update_service_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_delete_service(core::AppHandle app, nlohmann::json args) {
  return delete_service_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_list_lesson_kinds(core::AppHandle app, nlohmann::json args) {
  return list_lesson_kinds_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_create_lesson_kind(core::AppHandle app, nlohmann::json args) {
  return create_lesson_kind_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_update_lesson_kind(core::AppHandle app, nlohmann::json args) {
  return update_lesson_kind_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_delete_lesson_kind(core::AppHandle app, nlohmann::json args) {
  return delete_lesson_kind_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_tenant_config(core::AppHandle app, nlohmann::json args) {
  return get_tenant_config_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_planning_config(core::AppHandle app, nlohmann::json args) {
  return set_planning_config_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_attendance_correction(core::AppHandle app, nlohmann::json args) {
  return set_attendance_correction_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_notification_prefs(core::AppHandle app, nlohmann::json args) {
  return get_notification_prefs_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_notification_prefs(core::AppHandle app, nlohmann::json args) {
  return set_notification_prefs_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_plan_filter_prefs(core::AppHandle app, nlohmann::json args) {
  return get_plan_filter_prefs_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_plan_filter_prefs(core::AppHandle app, nlohmann::json args) {
  return set_plan_filter_prefs_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_keep_awake(core::AppHandle app, nlohmann::json args) {
  return get_keep_awake_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_keep_awake(core::AppHandle app, nlohmann::json args) {
  return set_keep_awake_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_polling_interval(core::AppHandle app, nlohmann::json args) {
  return get_polling_interval_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_polling_interval(core::AppHandle app, nlohmann::json args) {
  return set_polling_interval_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_session(core::AppHandle app, nlohmann::json args) {
  return local_user_session_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_logout(core::AppHandle app, nlohmann::json args) {
  return local_user_logout_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_list(core::AppHandle app, nlohmann::json args) {
  return local_user_list_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_create(core::AppHandle app, nlohmann::json args) {
  return local_user_create_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_delete(core::AppHandle app, nlohmann::json args) {
  return local_user_delete_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_change_own_password(core::AppHandle app, nlohmann::json args) {
  return local_user_change_own_password_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_local_user_admin_reset_password(core::AppHandle app, nlohmann::json args) {
  return local_user_admin_reset_password_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_stored_credentials_meta(core::AppHandle app, nlohmann::json args) {
  return get_stored_credentials_meta_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_stored_credentials_password(core::AppHandle app, nlohmann::json args) {
  return get_stored_credentials_password_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_check_for_update(core::AppHandle app, nlohmann::json args) {
  return check_for_update_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_download_and_install_update(core::AppHandle app, nlohmann::json args) {
  return download_and_install_update_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_plan_student_service(core::AppHandle app, nlohmann::json args) {
  return set_plan_student_service_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_compute_actual_plans_for_date(core::AppHandle app, nlohmann::json args) {
  return compute_actual_plans_for_date_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_compute_actual_plans_for_date_with_overrides(core::AppHandle app, nlohmann::json args) {
  return compute_actual_plans_for_date_with_overrides_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_day_compute_override(core::AppHandle app, nlohmann::json args) {
  return get_day_compute_override_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_reset_day_compute_override(core::AppHandle app, nlohmann::json args) {
  return reset_day_compute_override_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_compute_comparison_for_date(core::AppHandle app, nlohmann::json args) {
  return compute_comparison_for_date_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_presence_for_date(core::AppHandle app, nlohmann::json args) {
  return get_presence_for_date_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_compute_lesson_preview(core::AppHandle app, nlohmann::json args) {
  return compute_lesson_preview_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_compute_session_report(core::AppHandle app, nlohmann::json args) {
  return compute_session_report_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_person_session_detail(core::AppHandle app, nlohmann::json args) {
  return get_person_session_detail_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_export_session_report_xlsx(core::AppHandle app, nlohmann::json args) {
  return export_session_report_xlsx_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_fetch_individuals(core::AppHandle app, nlohmann::json args) {
  return bkds_fetch_individuals_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_client_login(core::AppHandle app, nlohmann::json args) {
  return bkds_client_login_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_cancel_login(core::AppHandle app, nlohmann::json args) {
  return bkds_cancel_login_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_clear_session(core::AppHandle app, nlohmann::json args) {
  return bkds_clear_session_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_export_report(core::AppHandle app, nlohmann::json args) {
  return bkds_export_report_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_session_status(core::AppHandle app, nlohmann::json args) {
  return bkds_session_status_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_bkds_run_comparison(core::AppHandle app, nlohmann::json args) {
  return bkds_run_comparison_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mebbis_apply_matches(core::AppHandle app, nlohmann::json args) {
  return mebbis_apply_matches_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mebbis_start_scrape(core::AppHandle app, nlohmann::json args) {
  return mebbis_start_scrape_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_mebbis_cancel_scrape(core::AppHandle app, nlohmann::json args) {
  return mebbis_cancel_scrape_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_export_xlsx(core::AppHandle app, nlohmann::json args) {
  return export_xlsx_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_yopeck_discover_database(core::AppHandle app, nlohmann::json args) {
  return yopeck_discover_database_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_wecos_session_status(core::AppHandle app, nlohmann::json args) {
  return wecos_session_status_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_ecop_transport(core::AppHandle app, nlohmann::json args) {
  return get_ecop_transport_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_ecop_transport(core::AppHandle app, nlohmann::json args) {
  return set_ecop_transport_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_external_provider(core::AppHandle app, nlohmann::json args) {
  return get_external_provider_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_external_provider(core::AppHandle app, nlohmann::json args) {
  return set_external_provider_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_provider_credentials(core::AppHandle app, nlohmann::json args) {
  return get_provider_credentials_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_remove_external_provider(core::AppHandle app, nlohmann::json args) {
  return remove_external_provider_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_test_provider_connection(core::AppHandle app, nlohmann::json args) {
  return test_provider_connection_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_import_save_person_links(core::AppHandle app, nlohmann::json args) {
  return import_save_person_links_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_import_fetch_day(core::AppHandle app, nlohmann::json args) {
  return import_fetch_day_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_import_apply_plan(core::AppHandle app, nlohmann::json args) {
  return import_apply_plan_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_import_fetch_range(core::AppHandle app, nlohmann::json args) {
  return import_fetch_range_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_auto_sync_jobs(core::AppHandle app, nlohmann::json args) {
  return get_auto_sync_jobs_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_auto_sync_job(core::AppHandle app, nlohmann::json args) {
  return set_auto_sync_job_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_plan_check_apply_plans(core::AppHandle app, nlohmann::json args) {
  return plan_check_apply_plans_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_plan_check_apply_saat(core::AppHandle app, nlohmann::json args) {
  return plan_check_apply_saat_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_run_auto_sync_now(core::AppHandle app, nlohmann::json args) {
  return run_auto_sync_now_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_plan_check_run(core::AppHandle app, nlohmann::json args) {
  return plan_check_run_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_save_provider_credentials(core::AppHandle app, nlohmann::json args) {
  return save_provider_credentials_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_wecos_start_login(core::AppHandle app, nlohmann::json args) {
  return wecos_start_login_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_wecos_cancel_login(core::AppHandle app, nlohmann::json args) {
  return wecos_cancel_login_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_login(core::AppHandle app, nlohmann::json args) {
  return login_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_logout(core::AppHandle app, nlohmann::json args) {
  return logout_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_get_screen(core::AppHandle app, nlohmann::json args) {
  return get_screen_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_list_screens(core::AppHandle app, nlohmann::json args) {
  return list_screens_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_create_screen(core::AppHandle app, nlohmann::json args) {
  return create_screen_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_delete_screen(core::AppHandle app, nlohmann::json args) {
  return delete_screen_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_update_screen(core::AppHandle app, nlohmann::json args) {
  return update_screen_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_get_network_info(core::AppHandle app, nlohmann::json args) {
  return get_network_info_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_screen_enabled(core::AppHandle app, nlohmann::json args) {
  return set_screen_enabled_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_list_screen_runtime(core::AppHandle app, nlohmann::json args) {
  return list_screen_runtime_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_set_screen_password(core::AppHandle app, nlohmann::json args) {
  return set_screen_password_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_regenerate_access_code(core::AppHandle app, nlohmann::json args) {
  return regenerate_access_code_command(std::move(app), std::move(args));
}

runtime::awaitable<CommandReply> cmd_lila_saat_apply(core::AppHandle app, nlohmann::json args) {
  return lila_saat_apply_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_ecop_saat_apply(core::AppHandle app, nlohmann::json args) {
  return ecop_saat_apply_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_lila_saat_preview(core::AppHandle app, nlohmann::json args) {
  return lila_saat_preview_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_ecop_saat_preview(core::AppHandle app, nlohmann::json args) {
  return ecop_saat_preview_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_yopeck_saat_apply(core::AppHandle app, nlohmann::json args) {
  return yopeck_saat_apply_command(std::move(app), std::move(args));
}
runtime::awaitable<CommandReply> cmd_yopeck_saat_preview(core::AppHandle app, nlohmann::json args) {
  return yopeck_saat_preview_command(std::move(app), std::move(args));
}

// ---- the table --------------------------------------------------------------------------------

constexpr CommandMode S = CommandMode::synchronous;
constexpr CommandMode T = CommandMode::task;

// Within one length, names are compared in this order.
constexpr CommandEntry kCommands[] = {
    {"login", T, nullptr, cmd_login},
    {"logout", T, nullptr, cmd_logout},
    {"get_screen", T, nullptr, cmd_get_screen},
    {"client_info", T, nullptr, client_info_command},
    {"export_xlsx", T, nullptr, cmd_export_xlsx},
    {"restart_app", S, cmd_restart_app},
    {"client_reset", T, nullptr, client_reset_command},
    {"client_setup", T, nullptr, client_setup_command},
    {"get_app_mode", T, nullptr, get_app_mode_command},
    {"get_db_stats", T, nullptr, cmd_get_db_stats},
    {"merge_people", T, nullptr, cmd_merge_people},
    {"list_screens", T, nullptr, cmd_list_screens},
    {"client_export", T, nullptr, client_export_command},
    {"list_services", T, nullptr, cmd_list_services},
    {"create_screen", T, nullptr, cmd_create_screen},
    {"delete_screen", T, nullptr, cmd_delete_screen},
    {"update_screen", T, nullptr, cmd_update_screen},
    {"mobile_enable", T, nullptr, cmd_mobile_enable},
    {"get_keep_awake", T, nullptr, cmd_get_keep_awake},
    {"set_keep_awake", T, nullptr, cmd_set_keep_awake},
    {"list_educators", T, nullptr, cmd_list_educators},
    {"restore_person", T, nullptr, cmd_restore_person},
    {"create_service", T, nullptr, cmd_create_service},
    {"update_service", T, nullptr, cmd_update_service},
    {"delete_service", T, nullptr, cmd_delete_service},
    {"plan_check_run", T, nullptr, cmd_plan_check_run},
    {"mobile_disable", T, nullptr, cmd_mobile_disable},
    {"client_api_call", T, nullptr, client_api_call_command},
    {"verify_zuv_data", T, nullptr, cmd_verify_zuv_data},
    {"local_user_list", T, nullptr, cmd_local_user_list},
    {"lila_saat_apply", T, nullptr, cmd_lila_saat_apply},
    {"ecop_saat_apply", T, nullptr, cmd_ecop_saat_apply},
    {"client_probe_hub", T, nullptr, client_probe_hub_command},
    {"suggest_ip_range", T, nullptr, cmd_suggest_ip_range},
    {"query_activities", T, nullptr, query_activities_command},
    {"list_individuals", T, nullptr, cmd_list_individuals},
    {"get_daily_counts", T, nullptr, get_daily_counts_command},
    {"get_network_info", T, nullptr, cmd_get_network_info},
    {"local_user_login", T, nullptr, cmd_local_user_login},
    {"check_for_update", T, nullptr, cmd_check_for_update},
    {"import_fetch_day", T, nullptr, cmd_import_fetch_day},
    {"mobile_user_list", T, nullptr, cmd_mobile_user_list},
    {"setup_credentials", T, nullptr, cmd_setup_credentials},
    {"bkds_client_login", T, nullptr, cmd_bkds_client_login},
    {"get_startup_state", T, nullptr, cmd_get_startup_state},
    {"is_setup_complete", T, nullptr, is_setup_complete_command},
    {"set_auto_sync_job", T, nullptr, cmd_set_auto_sync_job},
    {"run_auto_sync_now", T, nullptr, cmd_run_auto_sync_now},
    {"list_lesson_kinds", T, nullptr, cmd_list_lesson_kinds},
    {"set_person_manual", T, nullptr, cmd_set_person_manual},
    {"get_tenant_config", T, nullptr, cmd_get_tenant_config},
    {"open_external_url", S, cmd_open_external_url},
    {"bkds_cancel_login", T, nullptr, cmd_bkds_cancel_login},
    {"wecos_start_login", T, nullptr, cmd_wecos_start_login},
    {"local_user_create", T, nullptr, cmd_local_user_create},
    {"local_user_delete", T, nullptr, cmd_local_user_delete},
    {"local_user_logout", T, nullptr, cmd_local_user_logout},
    {"import_apply_plan", T, nullptr, cmd_import_apply_plan},
    {"lila_saat_preview", T, nullptr, cmd_lila_saat_preview},
    {"ecop_saat_preview", T, nullptr, cmd_ecop_saat_preview},
    {"yopeck_saat_apply", T, nullptr, cmd_yopeck_saat_apply},
    {"mobile_rotate_pin", T, nullptr, cmd_mobile_rotate_pin},
    {"client_set_hub_url", T, nullptr, client_set_hub_url_command},
    {"get_auto_sync_jobs", T, nullptr, cmd_get_auto_sync_jobs},
    {"create_manual_plan", T, nullptr, cmd_create_manual_plan},
    {"update_manual_plan", T, nullptr, cmd_update_manual_plan},
    {"delete_manual_plan", T, nullptr, cmd_delete_manual_plan},
    {"create_lesson_kind", T, nullptr, cmd_create_lesson_kind},
    {"update_lesson_kind", T, nullptr, cmd_update_lesson_kind},
    {"delete_lesson_kind", T, nullptr, cmd_delete_lesson_kind},
    {"soft_delete_person", T, nullptr, cmd_soft_delete_person},
    {"hard_delete_person", T, nullptr, cmd_hard_delete_person},
    {"set_screen_enabled", T, nullptr, cmd_set_screen_enabled},
    {"bkds_clear_session", T, nullptr, cmd_bkds_clear_session},
    {"bkds_export_report", T, nullptr, cmd_bkds_export_report},
    {"wecos_cancel_login", T, nullptr, cmd_wecos_cancel_login},
    {"get_ecop_transport", T, nullptr, cmd_get_ecop_transport},
    {"set_ecop_transport", T, nullptr, cmd_set_ecop_transport},
    {"local_user_session", T, nullptr, cmd_local_user_session},
    {"import_fetch_range", T, nullptr, cmd_import_fetch_range},
    {"mobile_user_create", T, nullptr, cmd_mobile_user_create},
    {"mobile_user_delete", T, nullptr, cmd_mobile_user_delete},
    {"create_local_person", T, nullptr, cmd_create_local_person},
    {"update_local_person", T, nullptr, cmd_update_local_person},
    {"set_planning_config", T, nullptr, cmd_set_planning_config},
    {"list_screen_runtime", T, nullptr, cmd_list_screen_runtime},
    {"set_screen_password", T, nullptr, cmd_set_screen_password},
    {"mebbis_start_scrape", T, nullptr, cmd_mebbis_start_scrape},
    {"bkds_session_status", T, nullptr, cmd_bkds_session_status},
    {"bkds_run_comparison", T, nullptr, cmd_bkds_run_comparison},
    {"yopeck_saat_preview", T, nullptr, cmd_yopeck_saat_preview},
    {"sync_tenant_from_api", T, nullptr, cmd_sync_tenant_from_api},
    {"get_polling_interval", T, nullptr, cmd_get_polling_interval},
    {"set_polling_interval", T, nullptr, cmd_set_polling_interval},
    {"sync_all_individuals", T, nullptr, cmd_sync_all_individuals},
    {"preview_person_merge", T, nullptr, cmd_preview_person_merge},
    {"mebbis_cancel_scrape", T, nullptr, cmd_mebbis_cancel_scrape},
    {"mebbis_apply_matches", T, nullptr, cmd_mebbis_apply_matches},
    {"wecos_session_status", T, nullptr, cmd_wecos_session_status},
    {"recovery_verify_code", T, nullptr, cmd_recovery_verify_code},
    {"scan_ip_range_for_zuv", T, nullptr, cmd_scan_ip_range_for_zuv},
    {"get_plan_filter_prefs", T, nullptr, cmd_get_plan_filter_prefs},
    {"set_plan_filter_prefs", T, nullptr, cmd_set_plan_filter_prefs},
    {"get_presence_for_date", T, nullptr, cmd_get_presence_for_date},
    {"delete_plans_for_date", T, nullptr, cmd_delete_plans_for_date},
    {"preview_person_delete", T, nullptr, cmd_preview_person_delete},
    {"is_main_window_active", T, nullptr, is_main_window_active_command},
    {"recovery_install_code", T, nullptr, cmd_recovery_install_code},
    {"get_external_provider", T, nullptr, cmd_get_external_provider},
    {"set_external_provider", T, nullptr, cmd_set_external_provider},
    {"plan_check_apply_saat", T, nullptr, cmd_plan_check_apply_saat},
    {"log_window_debug_event", S, cmd_log_window_debug_event},
    {"report_command_failure", S, cmd_report_command_failure},
    {"compute_session_report", T, nullptr, cmd_compute_session_report},
    {"compute_lesson_preview", T, nullptr, cmd_compute_lesson_preview},
    {"set_individual_service", T, nullptr, cmd_set_individual_service},
    {"get_individual_contact", T, nullptr, cmd_get_individual_contact},
    {"set_individual_contact", T, nullptr, cmd_set_individual_contact},
    {"get_notification_prefs", T, nullptr, cmd_get_notification_prefs},
    {"set_notification_prefs", T, nullptr, cmd_set_notification_prefs},
    {"regenerate_access_code", T, nullptr, cmd_regenerate_access_code},
    {"bkds_fetch_individuals", T, nullptr, cmd_bkds_fetch_individuals},
    {"plan_check_apply_plans", T, nullptr, cmd_plan_check_apply_plans},
    {"set_educator_sort_order", T, nullptr, cmd_set_educator_sort_order},
    {"recovery_reset_password", T, nullptr, cmd_recovery_reset_password},
    {"get_day_compute_override", T, nullptr, cmd_get_day_compute_override},
    {"set_plan_student_service", T, nullptr, cmd_set_plan_student_service},
    {"get_provider_credentials", T, nullptr, cmd_get_provider_credentials},
    {"remove_external_provider", T, nullptr, cmd_remove_external_provider},
    {"test_provider_connection", T, nullptr, cmd_test_provider_connection},
    {"import_save_person_links", T, nullptr, cmd_import_save_person_links},
    {"yopeck_discover_database", T, nullptr, cmd_yopeck_discover_database},
    {"get_person_day_activities", T, nullptr, get_person_day_activities_command},
    {"get_day_individual_bounds", T, nullptr, get_day_individual_bounds_command},
    {"get_person_session_detail", T, nullptr, cmd_get_person_session_detail},
    {"set_attendance_correction", T, nullptr, cmd_set_attendance_correction},
    {"save_provider_credentials", T, nullptr, cmd_save_provider_credentials},
    {"export_session_report_xlsx", T, nullptr, cmd_export_session_report_xlsx},
    {"reset_day_compute_override", T, nullptr, cmd_reset_day_compute_override},
    {"prepare_local_person_merge", T, nullptr, cmd_prepare_local_person_merge},
    {"mobile_user_reset_password", T, nullptr, cmd_mobile_user_reset_password},
    {"get_stored_credentials_meta", T, nullptr, cmd_get_stored_credentials_meta},
    {"compute_comparison_for_date", T, nullptr, cmd_compute_comparison_for_date},
    {"set_person_masked_overrides", T, nullptr, cmd_set_person_masked_overrides},
    {"download_and_install_update", T, nullptr, cmd_download_and_install_update},
    {"list_person_merge_candidates", T, nullptr, cmd_list_person_merge_candidates},
    {"get_mobile_provisioning_info", T, nullptr, cmd_get_mobile_provisioning_info},
    {"compute_actual_plans_for_date", T, nullptr, cmd_compute_actual_plans_for_date},
    {"dismiss_person_merge_candidate", T, nullptr, cmd_dismiss_person_merge_candidate},
    {"local_user_change_own_password", T, nullptr, cmd_local_user_change_own_password},
    {"mobile_user_update_permissions", T, nullptr, cmd_mobile_user_update_permissions},
    {"get_educators_for_mobile_scope", T, nullptr, cmd_get_educators_for_mobile_scope},
    {"get_stored_credentials_password", T, nullptr, cmd_get_stored_credentials_password},
    {"set_individual_visible_weekdays", T, nullptr, cmd_set_individual_visible_weekdays},
    {"set_individual_show_in_planning", T, nullptr, cmd_set_individual_show_in_planning},
    {"local_user_admin_reset_password", T, nullptr, cmd_local_user_admin_reset_password},
    {"set_individual_default_lesson_kind", T, nullptr, cmd_set_individual_default_lesson_kind},
    {"take_unsurfaced_person_merge_candidates", T, nullptr, cmd_take_unsurfaced_person_merge_candidates},
    {"compute_actual_plans_for_date_with_overrides", T, nullptr, cmd_compute_actual_plans_for_date_with_overrides},
};

constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);
constexpr std::size_t kMaxNameLength = 44;

struct Range {
  std::uint16_t begin = 0;
  std::uint16_t end = 0;
};

// For every name length, the stretch of the table holding the names of that length.
constexpr std::array<Range, kMaxNameLength + 1> make_length_index() {
  std::array<Range, kMaxNameLength + 1> index{};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto len = kCommands[i].name.size();
    if (index[len].begin == index[len].end) index[len].begin = static_cast<std::uint16_t>(i);
    index[len].end = static_cast<std::uint16_t>(i + 1);
  }
  return index;
}
constexpr auto kByLength = make_length_index();

constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto& c = kCommands[i];
    if (c.name.size() < 5 || c.name.size() > kMaxNameLength) return false;
    if (i > 0 && kCommands[i - 1].name.size() > c.name.size()) return false;  // grouped by length
    if (c.sync && c.mode != CommandMode::synchronous) return false;
    if (c.task && c.mode != CommandMode::task) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kCommands[j].name == c.name) return false;
  }
  return true;
}
static_assert(kCommandCount == 159);
static_assert(table_is_sound());

runtime::awaitable<void> run_task_command(commands::TaskHandler handler, core::AppHandle app, Invocation invocation) {
  CommandReply reply = std::unexpected(std::string());
  try {
    reply = co_await handler(app, invocation.args());
  } catch (const std::exception& e) {
    reply = std::unexpected(std::string(e.what()));
  }
  invocation.answer(std::move(reply));
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  auto range = kByLength[name.size()];
  for (auto i = range.begin; i < range.end; ++i) {
    if (kCommands[i].name == name) return &kCommands[i];
  }
  return nullptr;
}

bool dispatch_command(const core::AppHandle& app, Invocation&& invocation) {
  const CommandEntry* entry = find_command(invocation.command());
  if (!entry) return false;
  if (entry->sync) {
    CommandReply reply = std::unexpected(std::string());
    try {
      reply = entry->sync(app, invocation.args());
    } catch (const std::exception& e) {
      reply = std::unexpected(std::string(e.what()));
    }
    invocation.answer(std::move(reply));
  } else if (entry->task) {
    runtime::spawn(app.executor, run_task_command(entry->task, app, std::move(invocation)));
  } else {
    invocation.answer(std::unexpected(not_available_yet(entry->name)));
  }
  return true;
}

void invoke_command(const core::AppHandle& app, Invocation invocation) {
  if (!dispatch_command(app, std::move(invocation)))
    invocation.answer(std::unexpected(command_not_found(invocation.command())));
}

}  // namespace quorel::commands
