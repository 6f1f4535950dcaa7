// The v6 (MVC) generation: the sign-in, the session with its three cached look-ups, the planning
// events, lesson hours and moves, and the multipart planning forms.
#pragma once

#include "libs/lila/client.hpp"
#include "libs/lila/http.hpp"
#include "libs/lila/parse.hpp"
#include "libs/lila/replies.hpp"
#include "runtime/sync.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::lila {

inline constexpr int kV6PeopleRows = 1000;
// A people list longer than this many pages is taken for a server that ignores PageNumber.
inline constexpr int kV6PeoplePageLimit = 1000;

// A multipart/form-data body of text parts; the boundary is four groups of sixteen lower-case
// hexadecimal digits joined by "-", fresh for every form.
struct MultipartForm {
  std::string boundary;
  std::string body;
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};
MultipartForm multipart_form(const std::vector<std::pair<std::string, std::string>>& fields);
std::string random_boundary();

// ---- requests (built, not sent) ---------------------------------------------------------------
net::HttpRequest build_planning_page_request(std::string_view base);
net::HttpRequest build_people_page_request(std::string_view base, std::string_view list_name, int page_size,
                                           int page_number);
net::HttpRequest build_fill_personel_request(std::string_view base, Date start, Date end,
                                             std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                             std::string_view token);
net::HttpRequest build_data_events_request(std::string_view base, Date start, Date end,
                                           std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                           const std::vector<std::string>& personel_ids, std::string_view token);
net::HttpRequest build_move_event_request(std::string_view base, std::string_view event_id, std::string_view tarih,
                                          std::string_view donem, std::string_view start, std::string_view end,
                                          std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                          std::string_view personel_id, std::string_view token);

// Signs in at base + "/Account/"; the form must post to the base's own origin.
runtime::awaitable<LilaResult<void>> lila_v6_login(LilaHttp& http, std::string base, std::string user_name,
                                                   std::string password);

struct PlanningContext {
  std::string egitim_turu_id;
  std::vector<std::int32_t> seans_tipi;
  std::string verification_token;
};

class LilaV6Session final : public LilaBackend {
 public:
  LilaV6Session(std::shared_ptr<LilaHttp> http, std::string base_url, std::string user_name, std::string password);

  runtime::awaitable<LilaResult<LilaPlanList>> fetch_plans(Date first, Date last) override;
  runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> fetch_saat_day(Date date) override;
  runtime::awaitable<LilaResult<void>> save_saat(const LilaSaatEntry& entry, TimeOfDay time) override;
  runtime::awaitable<void> reset_cache() override;

  runtime::awaitable<LilaResult<std::vector<LilaPerson>>> fetch_people_list(std::string kind);
  runtime::awaitable<LilaResult<std::pair<std::vector<LilaPerson>, std::vector<LilaPerson>>>> people_lists();
  runtime::awaitable<LilaResult<PlanningContext>> cached_context();
  runtime::awaitable<LilaResult<std::vector<PersonnelOption>>> personnel_options(Date first, Date last);
  runtime::awaitable<LilaResult<std::vector<PlanEvent>>> query_events(Date first, Date last);

  const std::string& base_url() const { return base_url_; }

 private:
  runtime::awaitable<LilaResult<LilaReply>> send(net::HttpRequest request);

  std::shared_ptr<LilaHttp> http_;
  std::string base_url_;
  std::string user_name_;
  std::string password_;
  runtime::AsyncMutex people_mutex_;
  std::optional<std::pair<std::vector<LilaPerson>, std::vector<LilaPerson>>> people_cache_;
  runtime::AsyncMutex context_mutex_;
  std::optional<PlanningContext> context_cache_;
  runtime::AsyncMutex personnel_mutex_;
  std::map<std::pair<Date, Date>, std::vector<PersonnelOption>> personnel_cache_;
};

}  // namespace quorel::lila
