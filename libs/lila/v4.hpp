// The v4 (WebForms) generation: sign-in, the page web methods with one relogin on a lapsed
// session, the plan fetch and the lesson-hour entry page.
#pragma once

#include "libs/lila/client.hpp"
#include "libs/lila/http.hpp"
#include "libs/lila/parse.hpp"
#include "libs/lila/replies.hpp"
#include "runtime/sync.hpp"

#include <boost/asio/awaitable.hpp>  // the inline forwarders below return coroutines

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::lila {

inline constexpr std::string_view kV4DataPage = "CPanel/LisansTanim.aspx";
inline constexpr std::string_view kV4SaatPage = "/BKDS/Islemler/DersSaatGiris.aspx?PID=35201";
inline constexpr std::int64_t kV4PageRows = 500;

// ---- the five page web methods (built, not sent) ---------------------------------------------
net::HttpRequest student_list_request(std::string_view base, std::int64_t page, std::int64_t rows, Date date);
net::HttpRequest personnel_list_request(std::string_view base, std::int64_t page, std::int64_t rows);
net::HttpRequest plan_list_request(std::string_view base, std::int32_t year, std::int32_t month,
                                   const std::vector<std::int64_t>& personnel_numbers);
net::HttpRequest lesson_hour_definitions_request(std::string_view base, std::int64_t rows);
net::HttpRequest student_hours_request(std::string_view base, Date date, std::int64_t page = 1);

// Signs in from the typed base; the application base address on success.
runtime::awaitable<LilaResult<std::string>> lila_v4_login(LilaHttp& http, std::string base, std::string user_name,
                                                          std::string password);

// The body of a reply; a status of 500 to 599 is the server-error Unexpected.
LilaResult<std::string> lila_v4_reply_text(const LilaReply& reply);

class LilaV4Session final : public LilaBackend {
 public:
  LilaV4Session(std::shared_ptr<LilaHttp> http, std::string base, std::string user_name, std::string password);

  runtime::awaitable<LilaResult<LilaPlanList>> fetch_plans(Date first, Date last) override;
  runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> fetch_saat_day(Date date) override;
  runtime::awaitable<LilaResult<void>> save_saat(const LilaSaatEntry& entry, TimeOfDay time) override;
  runtime::awaitable<void> reset_cache() override;

  // One page web method, signing in again once when the reply is not a JSON object.
  runtime::awaitable<LilaResult<std::string>> call(net::HttpRequest request);
  // The lesson-hour table, loaded on first use; empty when it cannot be read.
  runtime::awaitable<HourTable> hour_table();
  const std::string& base() const { return base_; }

 private:
  struct People {
    std::vector<PersonnelRow> personnel;
    std::vector<StudentRow> students;
  };
  runtime::awaitable<LilaResult<People>> people();
  // Which paged list to ask for (a plain value: g++ 12 destroys lambda coroutine arguments twice).
  struct PagedList {
    enum class Kind { personnel, students, day_hours } kind;
    std::string base;
    Date date{};
    net::HttpRequest request(std::int64_t page) const;
  };
  template <class Row>
  runtime::awaitable<LilaResult<std::vector<Row>>> all_pages(PagedList list);
  runtime::awaitable<LilaResult<std::string>> saat_page();

  std::shared_ptr<LilaHttp> http_;
  std::string base_;
  std::string user_name_;
  std::string password_;
  runtime::AsyncMutex people_mutex_;
  std::optional<People> people_cache_;
  runtime::AsyncMutex hour_mutex_;
  HourTable hour_cache_;
};

inline runtime::awaitable<LilaResult<std::string>> lila_v4_call(LilaV4Session& session, net::HttpRequest request) {
  return session.call(std::move(request));
}
inline runtime::awaitable<HourTable> lila_v4_hour_table(LilaV4Session& session) { return session.hour_table(); }

}  // namespace quorel::lila
