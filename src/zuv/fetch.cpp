#include "zuv/fetch.hpp"

#include "db/stored_time.hpp"
#include "util/person_text.hpp"

#include <fmt/format.h>

namespace quorel::zuv {

std::string individuals_first_page_path(std::uint32_t page_size) {
  return fmt::format("{}?page=1&page_size={}", kIndividualsPath, page_size);
}

std::string activities_by_time_path(std::uint32_t page, std::uint32_t page_size, bool matched_manually) {
  return fmt::format("{}?page={}&page_size={}&ordering=-activity_time&is_matched_manually={}", kActivitiesPath, page,
                     page_size, matched_manually);
}

std::string activities_by_arrival_path(std::uint32_t page, std::uint32_t page_size, bool matched_manually) {
  return fmt::format("{}?page={}&page_size={}&ordering=-id&is_matched_manually={}", kActivitiesPath, page, page_size,
                     matched_manually);
}

std::string manually_matched_activities_path(std::uint32_t page, std::uint32_t page_size) {
  return fmt::format("{}?page={}&page_size={}&is_matched_manually=true&ordering=-id", kActivitiesPath, page, page_size);
}

namespace {

template <class T>
runtime::awaitable<std::expected<T, ApiError>> read_page(const ApiClient& client, std::string path,
                                                         std::optional<std::chrono::milliseconds> timeout) {
  GetResult reply;
  if (timeout)
    reply = co_await client.get_with_timeout(path, *timeout);
  else
    reply = co_await client.get(path);
  co_return client.read_json<T>(path, std::move(reply));
}

// The server's texts of a person cut to the caps the program keeps: a person whose name runs to
// megabytes is stored with its head rather than stopping the sync.
std::expected<Paginated<Individual>, ApiError> capped(std::expected<Paginated<Individual>, ApiError> page) {
  if (!page) return page;
  for (auto& p : page->results) {
    if (util::exceeds_chars(p.full_name, util::kPersonNameMaxChars))
      p.full_name = util::cut_person_text(p.full_name, util::kPersonNameMaxChars);
    if (p.identity_number && util::exceeds_chars(*p.identity_number, util::kIdentityNumberMaxChars))
      p.identity_number = util::cut_person_text(*p.identity_number, util::kIdentityNumberMaxChars);
  }
  return page;
}

}  // namespace

runtime::awaitable<std::expected<UserData, ApiError>> fetch_me(const ApiClient& client,
                                                               std::optional<std::chrono::milliseconds> timeout) {
  co_return co_await read_page<UserData>(client, std::string(kUserDataPath), timeout);
}

runtime::awaitable<std::expected<Paginated<Individual>, ApiError>> fetch_zuv_individuals(const ApiClient& client,
                                                                                       std::string path) {
  auto page = co_await read_page<Paginated<Individual>>(client, std::move(path), std::nullopt);
  co_return capped(std::move(page));
}

runtime::awaitable<std::expected<Paginated<Individual>, ApiError>> fetch_zuv_individuals_with_timeout(
    const ApiClient& client, std::string path, std::chrono::milliseconds timeout) {
  auto page = co_await read_page<Paginated<Individual>>(client, std::move(path), timeout);
  co_return capped(std::move(page));
}

runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_activity_page(const ApiClient& client,
                                                                                   std::string path) {
  auto page = co_await read_page<Paginated<Activity>>(client, std::move(path), std::nullopt);
  // A reading arrives in whatever form the server writes (UTC, a blank for the "T", no offset);
  // from here on it is the same instant in the store's one form, so its text sorts and its first
  // ten characters are its day.
  if (page)
    for (auto& a : page->results) a.activity_time = db::stored_time(a.activity_time);
  co_return page;
}

runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_activities(const ApiClient& client,
                                                                                std::uint32_t page,
                                                                                std::uint32_t page_size,
                                                                                bool matched_manually) {
  co_return co_await fetch_activity_page(client, activities_by_time_path(page, page_size, matched_manually));
}

runtime::awaitable<std::expected<Paginated<Activity>, ApiError>> fetch_manually_matched_activities(
    const ApiClient& client, std::uint32_t page, std::uint32_t page_size) {
  co_return co_await fetch_activity_page(client, manually_matched_activities_path(page, page_size));
}

namespace {

// The length of a white-space character (Unicode White_Space) at the start of s, or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto has = [&](std::string_view p) { return s.starts_with(p) ? p.size() : 0; };
  for (std::string_view p : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                             "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (auto n = has(p)) return n;
  // U+2000 to U+200A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (auto n = space_at_front(s)) s.remove_prefix(n);
  while (auto n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string next_page_path(std::string_view next) {
  auto link = trim_unicode(next);
  if (auto scheme = link.find("://"); scheme != std::string_view::npos) {
    auto rest = link.substr(scheme + 3);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) return std::string(rest.substr(slash));
    if (auto query = rest.find('?'); query != std::string_view::npos) return "/" + std::string(rest.substr(query));
    return "/";
  }
  if (link.starts_with('/')) return std::string(link);
  return "/" + std::string(link);
}

}  // namespace quorel::zuv
