#include "libs/lila/v6.hpp"

#include "util/outside_text.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <random>
#include <set>

namespace quorel::lila {

namespace {

// A reply whose JSON did not read: what it was, why, and the start of its body.
LilaError unreadable_reply(std::string_view what, std::string_view why, std::string_view body) {
  return LilaError::unexpected(fmt::format("{} JSON: {}; gövde: {}", what, util::outside_text(why),
                                           first_chars(util::outside_text(body), 200)));
}

std::string v6_trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

net::HttpRequest multipart_post(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto form = multipart_form(fields);
  net::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Content-Type", form.content_type()}};
  r.body = std::move(form.body);
  return r;
}

std::vector<std::pair<std::string, std::string>> planning_fields(Date start, Date end, std::string_view egitim_turu_id,
                                                                 std::int32_t seans_tipi, std::string_view token) {
  return {{"Donem", date_ym(start)},
          {"Start", date_ymd(start)},
          {"End", date_ymd(end)},
          {"EgitimTuruID", std::string(egitim_turu_id)},
          {"SeansTipi", std::to_string(seans_tipi)},
          {"ProgramID", ""},
          {"EgitimGrupID", ""},
          {"EgitimSekliID", ""},
          {"SemtID", ""},
          {"__RequestVerificationToken", std::string(token)}};
}

std::string join_messages(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += (out.empty() ? "" : "; ") + m;
  return util::outside_text(out);
}

bool is_sign_in_page(const LilaReply& reply) {
  auto parsed = parse_url(reply.final_url);
  std::string_view path = parsed ? std::string_view(parsed->path) : std::string_view(reply.final_url);
  return reply.body.find("__RequestVerificationToken") != std::string::npos &&
         path.find("/Account") != std::string_view::npos;
}

}  // namespace

// ---- forms ----------------------------------------------------------------------------------

std::string random_boundary() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < 4; ++g) {
    if (g) out.push_back('-');
    for (int i = 0; i < 8; ++i) {
      unsigned char b = bytes[g * 8 + i];
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

MultipartForm multipart_form(const std::vector<std::pair<std::string, std::string>>& fields) {
  MultipartForm f;
  f.boundary = random_boundary();
  for (const auto& [name, value] : fields) {
    f.body += "--" + f.boundary + "\r\n";
    f.body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    f.body += value + "\r\n";
  }
  f.body += "--" + f.boundary + "--\r\n";
  return f;
}

net::HttpRequest build_planning_page_request(std::string_view base) {
  net::HttpRequest r;
  r.url = v6_trimmed_base(base) + "/YPlanlama";
  return r;
}

net::HttpRequest build_people_page_request(std::string_view base, std::string_view list_name, int page_size,
                                           int page_number) {
  net::HttpRequest r;
  r.url = fmt::format("{}/{}?PageSize={}&PageNumber={}&AyrilanGoster=false", v6_trimmed_base(base), list_name, page_size,
                      page_number);
  return r;
}

net::HttpRequest build_fill_personel_request(std::string_view base, Date start, Date end,
                                             std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                             std::string_view token) {
  return multipart_post(v6_trimmed_base(base) + "/YPlanlama/FillPersonel",
                        planning_fields(start, end, egitim_turu_id, seans_tipi, token));
}

net::HttpRequest build_data_events_request(std::string_view base, Date start, Date end,
                                           std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                           const std::vector<std::string>& personel_ids, std::string_view token) {
  auto fields = planning_fields(start, end, egitim_turu_id, seans_tipi, token);
  for (const auto& id : personel_ids) fields.emplace_back("PersonelID", id);
  return multipart_post(v6_trimmed_base(base) + "/YPlanlama/DataEvents", fields);
}

net::HttpRequest build_move_event_request(std::string_view base, std::string_view event_id, std::string_view tarih,
                                          std::string_view donem, std::string_view start, std::string_view end,
                                          std::string_view egitim_turu_id, std::int32_t seans_tipi,
                                          std::string_view personel_id, std::string_view token) {
  std::vector<std::pair<std::string, std::string>> fields = {{"Donem", std::string(donem)},
                                                             {"Start", std::string(start)},
                                                             {"End", std::string(end)},
                                                             {"EgitimTuruID", std::string(egitim_turu_id)},
                                                             {"SeansTipi", std::to_string(seans_tipi)},
                                                             {"ProgramID", ""},
                                                             {"EgitimGrupID", ""},
                                                             {"EgitimSekliID", ""},
                                                             {"SemtID", ""},
                                                             {"PersonelID", std::string(personel_id)},
                                                             {"__RequestVerificationToken", std::string(token)},
                                                             {"Tarih", std::string(tarih)},
                                                             {"ID", std::string(event_id)}};
  return multipart_post(v6_trimmed_base(base) + "/YPlanlama/MoveEvent", fields);
}

// ---- sign-in --------------------------------------------------------------------------------

runtime::awaitable<LilaResult<void>> lila_v6_login(LilaHttp& http, std::string base, std::string user_name,
                                                   std::string password) {
  std::string b = v6_trimmed_base(base);
  net::HttpRequest get;
  get.url = b + "/Account/";
  auto page = co_await http.send(std::move(get));
  if (!page) co_return std::unexpected(page.error());
  auto form = lila_v6_login_form_action(page->body);
  if (!form) co_return std::unexpected(form.error());
  auto action = lila_resolve_url(b, form->action);
  if (!action) co_return std::unexpected(action.error());
  // The password goes only to the server the user named, whatever the page's form says.
  auto target = parse_url(*action);
  if (!target || target->origin() != http.origin())
    co_return std::unexpected(LilaError::login_parse("v6 login form action başka bir adrese gönderiyor: " +
                                                     util::outside_text(target ? target->origin() : *action)));
  net::HttpRequest post;
  post.method = "POST";
  post.url = std::move(*action);
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = form_body({{"UserName", user_name},
                         {"Password", password},
                         {"RememberMe", "false"},
                         {"__RequestVerificationToken", form->token}});
  auto reply = co_await http.send(std::move(post));
  if (!reply) co_return std::unexpected(reply.error());
  if (is_sign_in_page(*reply))
    co_return std::unexpected(LilaError::login_failed("v6 login reddedildi (login sayfasında kalındı)"));
  co_return LilaResult<void>{};
}

// ---- session --------------------------------------------------------------------------------

LilaV6Session::LilaV6Session(std::shared_ptr<LilaHttp> http, std::string base_url, std::string user_name,
                             std::string password)
    : http_(std::move(http)),
      base_url_(v6_trimmed_base(base_url)),
      user_name_(std::move(user_name)),
      password_(std::move(password)) {}

runtime::awaitable<LilaResult<LilaReply>> LilaV6Session::send(net::HttpRequest request) {
  co_return co_await http_->send(std::move(request));
}

runtime::awaitable<LilaResult<std::vector<LilaPerson>>> LilaV6Session::fetch_people_list(std::string kind) {
  std::vector<LilaPerson> out;
  std::set<std::string> seen;
  for (int page = 1;; ++page) {
    if (page > kV6PeoplePageLimit)
      co_return std::unexpected(LilaError::unexpected(
          fmt::format("v6 {} listesi {} sayfayı aştı; sunucu sayfalamayı dikkate almıyor", kind, kV6PeoplePageLimit)));
    auto reply = co_await send(build_people_page_request(base_url_, kind, kV6PeopleRows, page));
    if (!reply) co_return std::unexpected(reply.error());
    if (page == 1) {
      // An error page or the sign-in page holds no people: taking it for an empty list would pass
      // a lost session off as an institution without students.
      if (is_sign_in_page(*reply))
        co_return std::unexpected(
            LilaError::login_failed(fmt::format("v6 {} listesi yerine giriş sayfası geldi (oturum düşmüş)", kind)));
      if (reply->status >= 400)
        co_return std::unexpected(LilaError::unexpected(fmt::format("v6 {} listesi HTTP {}", kind, reply->status)));
    }
    auto rows = parse_v6_people_table(reply->body, kind);
    bool added = false;
    for (auto& p : rows) {
      if (seen.insert(p.id).second) added = true;
    }
    if (page > 1 && !rows.empty() && !added)
      co_return std::unexpected(LilaError::unexpected(
          fmt::format("v6 {} listesi {}. sayfada yeni kayıt getirmedi; sunucu sayfalamayı dikkate almıyor", kind, page)));
    bool full = rows.size() >= static_cast<std::size_t>(kV6PeopleRows);
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
    if (!full) break;
  }
  co_return out;
}

runtime::awaitable<LilaResult<std::pair<std::vector<LilaPerson>, std::vector<LilaPerson>>>> LilaV6Session::people_lists() {
  auto guard = co_await people_mutex_.lock();
  if (!people_cache_) {
    auto students = co_await fetch_people_list("Ogrenci");
    if (!students) co_return std::unexpected(students.error());
    auto personnel = co_await fetch_people_list("Personel");
    if (!personnel) co_return std::unexpected(personnel.error());
    people_cache_.emplace(std::move(*students), std::move(*personnel));
  }
  co_return *people_cache_;
}

runtime::awaitable<LilaResult<PlanningContext>> LilaV6Session::cached_context() {
  auto guard = co_await context_mutex_.lock();
  if (!context_cache_) {
    auto reply = co_await send(build_planning_page_request(base_url_));
    if (!reply) co_return std::unexpected(reply.error());
    PlanningContext ctx;
    for (auto& v : select_option_values(reply->body, "EgitimTuruID")) {
      if (v.size() == 36) {
        ctx.egitim_turu_id = std::move(v);
        break;
      }
    }
    if (ctx.egitim_turu_id.empty())
      co_return std::unexpected(LilaError::unexpected("YPlanlama EgitimTuruID seçeneği bulunamadı"));
    auto token = parse_verification_token(reply->body);
    if (!token) co_return std::unexpected(token.error());
    ctx.verification_token = std::move(*token);
    for (const auto& v : select_option_values(reply->body, "SeansTipi"))
      if (auto n = wire::parse_i32_checked(v)) ctx.seans_tipi.push_back(*n);
    if (ctx.seans_tipi.empty())
      co_return std::unexpected(LilaError::unexpected("YPlanlama SeansTipi seçenekleri bulunamadı"));
    context_cache_ = std::move(ctx);
  }
  co_return *context_cache_;
}

runtime::awaitable<LilaResult<std::vector<PersonnelOption>>> LilaV6Session::personnel_options(Date first, Date last) {
  // Kept per range: the educators who plan in one week are not those of another month. An empty
  // list is not kept, so a later call asks again.
  auto guard = co_await personnel_mutex_.lock();
  if (auto it = personnel_cache_.find({first, last}); it != personnel_cache_.end()) co_return it->second;
  auto ctx = co_await cached_context();
  if (!ctx) co_return std::unexpected(ctx.error());
  auto reply = co_await send(build_fill_personel_request(base_url_, first, next_day(last), ctx->egitim_turu_id,
                                                         ctx->seans_tipi.front(), ctx->verification_token));
  if (!reply) co_return std::unexpected(reply.error());
  auto options = parse_fill_personel_options(reply->body);
  if (!options.empty()) personnel_cache_.insert_or_assign({first, last}, options);
  co_return options;
}

runtime::awaitable<LilaResult<std::vector<PlanEvent>>> LilaV6Session::query_events(Date first, Date last) {
  auto ctx = co_await cached_context();
  if (!ctx) co_return std::unexpected(ctx.error());
  auto options = co_await personnel_options(first, last);
  if (!options) co_return std::unexpected(options.error());
  // The site lists only the educators planned in the range: none means a range without lessons.
  if (options->empty()) co_return std::vector<PlanEvent>{};
  Date end = next_day(last);
  std::vector<PlanEvent> out;
  std::set<std::string> seen;
  for (const auto& option : *options) {
    std::vector<std::string> one_educator{option.id};
    auto request = build_data_events_request(base_url_, first, end, ctx->egitim_turu_id, ctx->seans_tipi.front(),
                                             one_educator, ctx->verification_token);
    auto reply = co_await send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    auto env = read_events_envelope(reply->body);
    if (!env) co_return std::unexpected(unreadable_reply("DataEvents", env.error(), reply->body));
    if (env->Error) co_return std::unexpected(LilaError::api(join_messages(env->ErrorMessage)));
    for (auto& ev : env->Rows)
      if (seen.insert(ev.id).second) out.push_back(std::move(ev));
  }
  co_return out;
}

runtime::awaitable<LilaResult<LilaPlanList>> LilaV6Session::fetch_plans(Date first, Date last) {
  auto people = co_await people_lists();
  if (!people) co_return std::unexpected(people.error());
  auto options = co_await personnel_options(first, last);
  if (!options) co_return std::unexpected(options.error());
  auto events = co_await query_events(first, last);
  if (!events) co_return std::unexpected(events.error());
  auto lessons = events_to_lessons(*events, people->first, people->second, *options);
  if (!lessons) co_return std::unexpected(lessons.error());
  co_return LilaPlanList{std::move(*lessons), {}};
}

runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> LilaV6Session::fetch_saat_day(Date date) {
  auto events = co_await query_events(date, date);
  if (!events) co_return std::unexpected(events.error());
  auto people = co_await people_lists();
  if (!people) co_return std::unexpected(people.error());
  auto options = co_await personnel_options(date, date);
  if (!options) co_return std::unexpected(options.error());
  auto ctx = co_await cached_context();
  if (!ctx) co_return std::unexpected(ctx.error());
  const PersonIndex student_index(people->first), personnel_index(people->second);
  const OptionIndex option_index(*options);
  std::vector<LilaSaatEntry> out;
  for (const auto& ev : *events) {
    if (ev.type != "Planlama") continue;
    auto start = parse_v6_datetime(ev.start);
    if (!start) co_return std::unexpected(start.error());
    auto end = parse_v6_datetime(ev.end);
    if (!end) co_return std::unexpected(end.error());
    auto minutes = (end->time - start->time).count() / 60;
    if (minutes < 0) minutes = 0;
    std::string educator_name = ev.personelAd.value_or("");
    std::string key = lila_name_key(educator_name);
    const PersonnelOption* option = option_index.first_with_key(key);
    std::string personel_id = option ? option->id : std::string();
    std::vector<std::string> names;
    for (const auto& s : ev.ogrenci) names.push_back(s.OgrenciAdSoyad);
    LilaSaatEntry e;
    e.id = ev.id;
    e.educator = LilaPerson{personel_id, educator_name, personnel_index.find(educator_name).identity_number};
    e.students = resolve_person_refs(names, student_index);
    e.save_ref = ctx->egitim_turu_id + "|" + std::to_string(ctx->seans_tipi.front()) + "|" + personel_id;
    e.slot_start = start->time;
    e.current_start = start->time;
    e.date = start->date;
    e.minutes = minutes == 0 ? 40u : static_cast<std::uint32_t>(minutes);
    out.push_back(std::move(e));
  }
  co_return out;
}

runtime::awaitable<LilaResult<void>> LilaV6Session::save_saat(const LilaSaatEntry& entry, TimeOfDay time) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto bar = entry.save_ref.find('|', start);
    parts.push_back(entry.save_ref.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 3) co_return std::unexpected(LilaError::unexpected("v6 save_ref biçimi hatalı"));
  auto seans = wire::parse_i32_checked(parts[1]);
  if (!seans) co_return std::unexpected(LilaError::unexpected("save_ref SeansTipi"));
  if (parts[2].empty())
    co_return std::unexpected(
        LilaError::unexpected("v6 MoveEvent için eğitmen GUID'i çözülemedi (save_ref PersonelID boş)"));
  const std::string id = entry.id;
  const Date date = entry.date;
  auto page = co_await send(build_planning_page_request(base_url_));
  if (!page) co_return std::unexpected(page.error());
  auto token = parse_verification_token(page->body);
  if (!token) co_return std::unexpected(token.error());
  Date month_start{date.year(), date.month(), std::chrono::day{1}};
  Date next_month = month_start + std::chrono::months{1};
  std::string tarih = date_ymd(date) + " " + time_hm(time);
  auto reply = co_await send(build_move_event_request(base_url_, id, tarih, date_ym(date), date_ymd(month_start),
                                                      date_ymd(next_month), parts[0], *seans, parts[2], *token));
  if (!reply) co_return std::unexpected(reply.error());
  auto result = read_move_result(reply->body);
  if (!result) co_return std::unexpected(unreadable_reply("MoveEvent", result.error(), reply->body));
  if (result->Error) co_return std::unexpected(LilaError::api(join_messages(result->ErrorMessage)));
  co_return LilaResult<void>{};
}

runtime::awaitable<void> LilaV6Session::reset_cache() {
  {
    auto guard = co_await people_mutex_.lock();
    people_cache_.reset();
  }
  {
    auto guard = co_await context_mutex_.lock();
    context_cache_.reset();
  }
  auto guard = co_await personnel_mutex_.lock();
  personnel_cache_.clear();
}

}  // namespace quorel::lila
