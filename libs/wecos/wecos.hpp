// The WEÇOS web client: the eÇop timetable read through the WEÇOS web application with the two
// session cookies a browser sign-in obtained. Requests block in libcurl, so the awaitable reads run
// them on the blocking pool; building request bodies and parsing grid replies are plain functions.
#pragma once

#include "libs/ecop/ecop.hpp"
#include "runtime/condition.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorel::net {
class HttpClient;
}

namespace quorel::wecos {

struct WecosError {
  enum class Kind { SessionExpired, Api, Parse, Http };
  Kind kind = Kind::Http;
  std::uint16_t status = 0;  // Api
  std::string text;          // Api: the first 300 characters of the body, credentials taken out; Parse and Http: the message
  bool operator==(const WecosError&) const = default;
};
std::string display_wecos_error(const WecosError& e);

inline constexpr std::string_view kWecosUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/149.0.0.0 Safari/537.36";
inline constexpr std::int64_t kWecosPageLength = 5000;

class WecosClient {
 public:
  WecosClient(std::string base_url, std::string cookie_header);
  ~WecosClient();
  WecosClient(WecosClient&&) noexcept;
  WecosClient& operator=(WecosClient&&) noexcept;
  const std::string& base_url() const { return base_url_; }
  const std::string& cookie_header() const { return cookie_; }
  const net::HttpClient& http() const { return *http_; }

 private:
  std::string base_url_;
  std::string cookie_;
  std::unique_ptr<net::HttpClient> http_;
};

// "krm_kod=…; wecos_user=…" as the fixed cookie header; values outside the cookie octets are refused.
std::expected<WecosClient, WecosError> wecos_client_new(std::string_view base_url, std::string_view wecos_user,
                                                        std::string_view krm_kod);

// A form POST with both session checks; blocks (run it on the blocking pool).
std::expected<std::string, WecosError> post_form_blocking(const WecosClient& client, const std::string& url,
                                                          std::string body, bool xhr);

struct WecosLessonRow {
  std::string id;
  std::string per_id;
  std::string educator_name;
  std::string class_id;
  std::string module_names;
  std::vector<std::string> student_names;
  std::optional<ecop::TimeOfDay> time;
  std::optional<ecop::Date> date;
  bool is_group = false;
  bool operator==(const WecosLessonRow&) const = default;
};

inline constexpr std::string_view kWecosStudentColumns =
    "SiraNo,AdSoyad,VAdi,AAdi,BAdi,RamBitis,Okulu,SkrBitis,BasTar,AyrTar,Adres,Aciklama,Semt,Ilce,RamBaslangic,RamNo,"
    "SkrBaslangic,TCNo,Yas";
inline constexpr std::string_view kWecosStaffColumns =
    "SiraNo,AdSoyad,UnvID,BasTar,AyrTar,SzlBtsTar,EAdSoyad,VAdSoyad,Adres,Aktif,Unvan,Grup,CepTel,NextEvlTar,"
    "NextDogTar,MebBtsTar,Egitmen,TCNo,KisaAd";
inline constexpr std::string_view kWecosLessonColumns =
    "SiraNo,TarihSaat,Tarih,Saat,IsGrup,PerID,PerAdi,OgrAdlari,SnfID,MdlNames,PhotoUrl,Unvan,KisaAd,MebDurum,"
    "MebDurumId,RprBts,IdEncoded";
inline constexpr std::string_view kWecosStudentQuery =
    "/?act=staff&act2=ogr_list&DevamDurum=1&__pg_id__=P1200&Aktif=1&grid=1&table_id=Ogrkart";
inline constexpr std::string_view kWecosStaffQuery =
    "/?act=staff&act2=per_list&DevamDurum=1&__pg_id__=P2200&Aktif=1&grid=1&table_id=Perkart";

std::string datatables_form_body(std::string_view table_id, std::string_view columns, std::int64_t page_length,
                                 const std::vector<std::pair<std::string, std::string>>& extra);
std::string wecos_lesson_query(ecop::Date day);
std::vector<std::pair<std::string, std::string>> wecos_lesson_extra(ecop::Date day);

std::optional<std::string> cell_text(const nlohmann::json& v);
std::string value_text(const nlohmann::json& v);
std::expected<std::vector<ecop::EcopPerson>, WecosError> parse_people_rows(std::string_view body,
                                                                            std::string_view columns);
std::expected<std::vector<WecosLessonRow>, WecosError> parse_lesson_rows(std::string_view body,
                                                                          std::string_view columns);

using IdentityLookup = std::unordered_map<std::string, std::optional<std::string>>;
IdentityLookup build_identity_lookup(const std::vector<ecop::EcopPerson>& people);
std::optional<std::string> lookup_identity(const IdentityLookup& lookup, std::string_view name);
// `requested_day` is the day whose grid the row came from; it stands in for a missing or unreadable
// date. A row without a readable time is not a lesson (nothing): the caller skips it.
std::optional<ecop::EcopLesson> lesson_from_row(const WecosLessonRow& row, const IdentityLookup& lookup,
                                                ecop::Date requested_day);

runtime::awaitable<std::expected<std::vector<ecop::EcopLesson>, WecosError>> wecos_fetch_lessons(
    const WecosClient& client, ecop::Date first, ecop::Date last);
runtime::awaitable<std::expected<std::vector<ecop::EcopSaatRecord>, WecosError>> wecos_fetch_day_records(
    const WecosClient& client, ecop::Date day);

}  // namespace quorel::wecos
