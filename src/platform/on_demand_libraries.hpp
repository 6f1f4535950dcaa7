// The libraries the program opens on demand (platform/on_demand.hpp), for tests and diagnostics.
#pragma once

#include "platform/on_demand.hpp"

namespace quorel::platform {

extern OnDemandLibrary curl_library;   // libcurl: every outside HTTP request
extern OnDemandLibrary sybdb_library;  // FreeTDS db-lib: the Yo-Peck server
extern OnDemandLibrary xlsxwriter_library;  // libxlsxwriter: the spreadsheet exports

}  // namespace quorel::platform
