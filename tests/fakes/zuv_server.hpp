// A loopback Zuv server for tests: sign-in, token refresh, the signed-in account and the paged
// people and activity lists, with bearer tokens it hands out itself. The activity list is served
// newest activity time first or, for `ordering=-id`, newest record first (the order of arrival).
// Switches make it refuse tokens or an ordering, answer fixed replies (401, 500, slow, hanging,
// dropped), take in readings while a walk pages through the list, or name itself by another
// address in its page links.
#pragma once

#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "fakes/http_server.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorel::fakes {

class FakeZuvServer {
 public:
  FakeZuvServer(std::string username = "kurum", std::string password = "gizli-parola",
                std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeZuvServer() { http_.stop(); }
  FakeZuvServer(const FakeZuvServer&) = delete;
  FakeZuvServer& operator=(const FakeZuvServer&) = delete;

  std::string base_url() const { return http_.base_url(); }
  FakeHttpServer& http() { return http_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // ---- data ----------------------------------------------------------------------------------
  void set_individuals(std::vector<db::Individual> people);
  // The activities in the order the server received them, the newest last.
  void set_activities(std::vector<db::Activity> activities);
  // The account of /api/users/get-data/.
  void set_account(std::int64_t id, std::optional<std::string> rem_name);

  // ---- tokens --------------------------------------------------------------------------------
  // Every access and refresh token handed out so far.
  std::vector<std::string> issued_tokens() const;
  // Access tokens handed out so far are refused from now on (401), as if they had expired.
  void expire_access_tokens();
  // Refresh tokens handed out so far are refused from now on (401).
  void expire_refresh_tokens();
  // Every authorized GET answers 401, whatever token it carries.
  void refuse_every_token(bool on);
  // Sign-in answers this status (with an empty body) instead of checking the password.
  void set_login_status(std::optional<int> status);

  // ---- switches ------------------------------------------------------------------------------
  // The next requests of `path` (without query) get these answers, one each, in order, before the
  // server answers normally again. Works for every path, sign-in and refresh included.
  void script(const std::string& path, std::vector<FakeResponse> answers);
  // The address written into `next` and `previous` links (default: the server's own).
  void set_link_base(std::string base);
  // The activity list answers 400 to this `ordering` value (say "-id") from page `from_page` on, as
  // a server that does not sort by that field; nullopt serves every ordering again.
  void refuse_ordering(std::optional<std::string> ordering, std::size_t from_page = 1);
  // Once page `page` of the activity list has been served, these readings arrive (after every
  // reading held), so the next page read finds the list moved down under it.
  void arrive_after_page(std::size_t page, std::vector<db::Activity> readings);

  // ---- what was asked ------------------------------------------------------------------------
  std::size_t count(const std::string& method, const std::string& path) const;
  std::size_t login_count() const;
  std::size_t refresh_count() const;

 private:
  FakeResponse login(const FakeRequest& r);
  FakeResponse refresh(const FakeRequest& r);
  FakeResponse authorized(const FakeRequest& r, FakeResponse (FakeZuvServer::*answer)(const FakeRequest&));
  FakeResponse account(const FakeRequest& r);
  FakeResponse individuals(const FakeRequest& r);
  FakeResponse activities(const FakeRequest& r);
  std::optional<FakeResponse> scripted(const std::string& path);
  std::string issue(const char* kind);
  FakeResponse page(const FakeRequest& r, std::size_t total, const std::function<void(std::string&, std::size_t)>& item);
  FakeResponse activity_page(const FakeRequest& r);
  void index_activities();

  FakeHttpServer http_;
  std::string username_;
  std::string password_;
  mutable std::mutex mu_;
  std::vector<db::Individual> people_;
  std::vector<db::Activity> arrived_;        // in the order of arrival: the record id grows with it
  std::vector<db::Activity> activities_;     // newest activity time first
  // Indexes into activities_ (by time) and into arrived_ (by arrival) of the unmatched [0] and
  // the manually matched [1], in their order: filtering the whole list again for every page made
  // the fake, not the client, the cost of a long walk.
  std::vector<std::size_t> by_flag_[2];
  std::vector<std::size_t> arrived_by_flag_[2];
  std::optional<std::string> refused_ordering_;
  std::size_t refused_from_page_ = 1;
  std::map<std::size_t, std::vector<db::Activity>> arriving_;  // page served -> readings then arriving
  std::int64_t account_id_ = 7;
  std::optional<std::string> rem_name_ = "Deneme Kurumu";
  std::map<std::string, bool> access_;       // token -> still accepted
  std::map<std::string, bool> refresh_;
  std::vector<std::string> issued_;
  std::uint64_t next_token_ = 0;
  bool refuse_all_ = false;
  std::optional<int> login_status_;
  std::map<std::string, std::deque<FakeResponse>> scripts_;
  std::string link_base_;
  std::map<std::string, std::string> page_cache_;  // target -> body
};

}  // namespace quorel::fakes
