// The SQL scripts of the schema versions, compiled into the program.
#pragma once

#include <string_view>

namespace quorel::db::migrations::scripts {

extern const std::string_view v001_initial_schema;
extern const std::string_view v002_contact_phone_default_on;
extern const std::string_view v003_services;
extern const std::string_view v004_service_notes;
extern const std::string_view v005_return_service;
extern const std::string_view v006_screens_service_tracking;
extern const std::string_view v007_zuv_auto_repoint;
extern const std::string_view v008_times_at_local_offset;
extern const std::string_view v009_times_in_one_form;
extern const std::string_view v010_times_in_another_form_indexed;
extern const std::string_view v011_times_not_in_one_form_indexed;

}  // namespace quorel::db::migrations::scripts
