#include "db/queries/screens.hpp"

#include "db/queries/row.hpp"

namespace quorel::db {

Result<std::vector<ScreenListRow>> list_screens_rows(Connection& c) {
  static constexpr const char* kSql =
      "SELECT id,name,kind,mode,access_code,role_filter,name_display,enabled,config_json\n"
      "FROM screens ORDER BY id";
  return query_all<ScreenListRow>(c, kSql, [](const RowReader& r) -> Result<ScreenListRow> {
    using S = ScreenListRow;
    return read_fields(r, S{}, std::pair{&S::id, "id"}, std::pair{&S::name, "name"}, std::pair{&S::kind, "kind"},
                       std::pair{&S::mode, "mode"}, std::pair{&S::access_code, "access_code"},
                       std::pair{&S::role_filter, "role_filter"}, std::pair{&S::name_display, "name_display"},
                       std::pair{&S::enabled, "enabled"}, std::pair{&S::config_json, "config_json"});
  });
}

}  // namespace quorel::db
