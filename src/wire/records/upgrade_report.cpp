#include "wire/records/upgrade_report.hpp"

#include "log/log.hpp"
#include "wire/reader.hpp"

namespace quorel::wire {

namespace {

std::string quoted(const std::string& s) { return debug_quoted(s); }

std::string text(const SkipReason& r);
std::string text(const ReconcileReport& r);
std::string text(const LegacyAdoption& a);

std::string text(const std::string& s) { return quoted(s); }
std::string text(std::int64_t v) { return std::to_string(v); }

std::string text(const SkipReason& r) {
  if (auto* n = std::get_if<SkipReason::NotNullWithoutDefault>(&r.kind)) return "NotNullWithoutDefault(" + quoted(n->column) + ")";
  return "ForeignKeyCheckFailed";
}

template <class A, class B>
std::string text(const std::pair<A, B>& p) {
  return "(" + text(p.first) + ", " + text(p.second) + ")";
}

template <class T>
std::string text(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += text(v[i]);
  }
  return out + "]";
}

template <class T>
std::string text(const std::optional<T>& v) {
  return v ? "Some(" + text(*v) + ")" : std::string("None");
}

std::string text(const ReconcileReport& r) {
  return "ReconcileReport { tables_created: " + text(r.tables_created) + ", columns_added: " + text(r.columns_added) +
         ", tables_recreated: " + text(r.tables_recreated) + ", quarantined: " + text(r.quarantined) +
         ", skipped: " + text(r.skipped) + ", backup_path: " + text(r.backup_path) + " }";
}

std::string text(const LegacyAdoption& a) {
  if (auto* r = std::get_if<LegacyAdoption::Reconciled>(&a.kind)) return "Reconciled(" + text(r->report) + ")";
  if (auto* b = std::get_if<LegacyAdoption::AssumedBaseline>(&a.kind))
    return "AssumedBaseline { reason: " + quoted(b->reason) + " }";
  return "Skipped { reason: " + quoted(std::get<LegacyAdoption::Skipped>(a.kind).reason) + " }";
}

std::string text(const MigrateReport& m) { return db::migrations::report_text(m); }

std::string text(InstallState s) {
  switch (s) {
    case InstallState::Fresh: return "Fresh";
    case InstallState::Legacy: return "Legacy";
    case InstallState::Versioned: return "Versioned";
  }
  return "Fresh";
}

}  // namespace

std::string to_text(const UpgradeReport& r) {
  return "UpgradeReport { state: " + text(r.state) + ", adoption: " + text(r.adoption) + ", migrate: " +
         text(r.migrate) + ", backup_path: " + text(r.backup_path) + ", pruned_backups: " + text(r.pruned_backups) +
         ", drift_repaired: " + text(r.drift_repaired) + " }";
}

bool nothing_done(const UpgradeReport& r) {
  return !r.adoption && r.migrate.applied.empty() && r.migrate.checksum_mismatches.empty() &&
         r.migrate.unknown_versions.empty() && r.migrate.out_of_order.empty() && !r.backup_path &&
         r.pruned_backups.empty() && r.drift_repaired.empty();
}

void log_upgrade_report(const UpgradeReport& report) {
  static const std::string target = log::target("commands");
  if (nothing_done(report)) {
    log::debug(target, "schema up to date");
    return;
  }
  log::info(target, "schema upgrade applied", {{"report", to_text(report)}});
}

}  // namespace quorel::wire
