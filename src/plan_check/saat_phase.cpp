#include "plan_check/saat_phase.hpp"

#include "log/log.hpp"
#include "plan_check/checks.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::plan_check {

namespace {

// A failure that repeats this many evaluable days in a row is taken to hold for the rest.
constexpr std::uint32_t kSaatRepeatStop = 3;

CheckFailure saat_failure(std::string_view error) {
  auto cause = check_failure_from_error(error);
  return {"saat", std::move(cause.reason), std::move(cause.detail)};
}

}  // namespace

runtime::awaitable<SaatPhaseResult> run_saat_phase(std::string provider,
                                                   std::vector<std::chrono::year_month_day> evaluable,
                                                   SaatPreviewFn preview, ProgressSink progress) {
  SaatPhaseResult result;
  result.days.resize(evaluable.size());
  auto kind = plan_import::parse_provider_kind(provider);
  if (!kind) {
    result.failure = saat_failure(kind.error());
    co_return result;
  }
  const auto total = static_cast<std::uint32_t>(evaluable.size());
  std::optional<std::string> last_error;
  std::uint32_t repeats = 0;
  for (std::size_t i = 0; i < evaluable.size(); ++i) {
    const std::string day_text = util::date_text(evaluable[i]);
    if (progress) progress({"saat", day_text, static_cast<std::uint32_t>(i + 1), total});
    auto rows = co_await preview(*kind, evaluable[i]);
    if (rows) {
      result.days[i] = build_saat_check_day(*rows);
      last_error.reset();
      repeats = 0;
      continue;
    }
    const std::string& error = rows.error();
    bool stop = false;
    if (error == "no_credentials" || error == "credentials_error") {
      log::warn("plan_check", "plan_check: saat denetimi kimlik hatası (" + error + "); kalan günler atlanıyor");
      stop = true;
    } else {
      log::warn("plan_check", "plan_check: " + day_text + " saat önizleme hatası: " + error);
      if (last_error == error) {
        ++repeats;
      } else {
        last_error = error;
        repeats = 1;
      }
      stop = repeats >= kSaatRepeatStop;
      if (!stop) result.days[i] = saat_error_day(error);
    }
    if (!stop) continue;
    if (i == 0) {
      result.days[0].reset();
      result.failure = saat_failure(error);
    } else {
      for (std::size_t j = i; j < evaluable.size(); ++j) result.days[j] = saat_error_day(error);
    }
    break;
  }
  co_return result;
}

}  // namespace quorel::plan_check
