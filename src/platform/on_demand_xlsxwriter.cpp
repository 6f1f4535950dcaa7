// libxlsxwriter's functions as the report exports call them, forwarding to the library opened at
// the first call (platform/on_demand.hpp): only an export needs it.
#include "platform/on_demand_libraries.hpp"

#include <xlsxwriter.h>

namespace quorel::platform {
constinit OnDemandLibrary xlsxwriter_library{"libxlsxwriter.so.4"};
}  // namespace quorel::platform

using quorel::platform::xlsxwriter_library;

#define QUOREL_XLSXWRITER(ret, name, params, args) \
  ret name params {                                \
    QUOREL_ON_DEMAND(xlsxwriter_library, name);    \
    return real args;                              \
  }

extern "C" {
QUOREL_XLSXWRITER(lxw_workbook*, workbook_new, (const char* filename), (filename))
QUOREL_XLSXWRITER(lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
QUOREL_XLSXWRITER(void, lxw_workbook_free, (lxw_workbook * workbook), (workbook))
QUOREL_XLSXWRITER(lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook))
QUOREL_XLSXWRITER(lxw_worksheet*, workbook_add_worksheet, (lxw_workbook * workbook, const char* sheetname),
                  (workbook, sheetname))
QUOREL_XLSXWRITER(lxw_error, workbook_validate_sheet_name, (lxw_workbook * workbook, const char* sheetname),
                  (workbook, sheetname))
QUOREL_XLSXWRITER(void, format_set_bold, (lxw_format * format), (format))
QUOREL_XLSXWRITER(void, format_set_italic, (lxw_format * format), (format))
QUOREL_XLSXWRITER(void, format_set_num_format, (lxw_format * format, const char* num_format), (format, num_format))
QUOREL_XLSXWRITER(char*, lxw_strerror, (lxw_error error_num), (error_num))
QUOREL_XLSXWRITER(lxw_error, worksheet_set_column,
                  (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, double width, lxw_format* format),
                  (worksheet, first_col, last_col, width, format))
QUOREL_XLSXWRITER(lxw_error, worksheet_write_number,
                  (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
                  (worksheet, row, col, number, format))
QUOREL_XLSXWRITER(lxw_error, worksheet_write_string,
                  (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const char* string, lxw_format* format),
                  (worksheet, row, col, string, format))
QUOREL_XLSXWRITER(lxw_error, worksheet_write_datetime,
                  (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, lxw_datetime* datetime, lxw_format* format),
                  (worksheet, row, col, datetime, format))
}  // extern "C"
