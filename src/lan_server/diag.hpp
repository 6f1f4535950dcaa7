// The sink of the diagnostic reports that the display-screen app posts to the LAN server: each
// report is checked and appended as one compact line to diag.log in the data folder, which turns
// into diag.log.1 once it reaches 10 MiB.
#pragma once

#include "runtime/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorel::lan_server {

inline constexpr std::size_t kDiagReportLimit = 4096;
inline constexpr std::uintmax_t kDiagRotateBytes = 10485760;

// The status of the answer: 200 stored, 413 too long, 400 not one JSON value, 500 the file could
// not be written (logged as "/diag append fail: …"). Blocking: call it on the blocking pool.
unsigned append_diag_report_blocking(const std::filesystem::path& data_dir, std::string_view body);

// The same on the blocking pool.
runtime::awaitable<unsigned> append_diag_report(std::filesystem::path data_dir, std::string body);

}  // namespace quorel::lan_server
