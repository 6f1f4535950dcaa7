#include "lan_server/diag.hpp"

#include "log/log.hpp"
#include "log/rotating_file.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quorel::lan_server {

namespace {

const std::string& diag_target() {
  static const std::string t = log::target("lan_server");
  return t;
}

unsigned diag_failure(const std::string& error) {
  log::warn(diag_target(), "/diag append fail: " + error);
  return 500;
}

}  // namespace

unsigned append_diag_report_blocking(const std::filesystem::path& data_dir, std::string_view body) {
  namespace fs = std::filesystem;
  if (body.size() > kDiagReportLimit) return 413;
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return 400;
  std::string line = value.dump();
  line.push_back('\n');

  const fs::path path = data_dir / "diag.log";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return diag_failure(ec.message());
  if (auto appended = log::append_rotating({path, kDiagRotateBytes}, line); !appended)
    return diag_failure(appended.error());
  return 200;
}

runtime::awaitable<unsigned> append_diag_report(std::filesystem::path data_dir, std::string body) {
  struct Job {
    std::filesystem::path dir;
    std::string body;
    unsigned operator()() { return append_diag_report_blocking(dir, body); }
  };
  Job job{std::move(data_dir), std::move(body)};
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::lan_server
