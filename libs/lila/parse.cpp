#include "libs/lila/parse.hpp"

#include "util/name_key.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

namespace quorel::lila {

namespace {

using util::Regex;

std::string trimmed(std::string_view s) { return std::string(util::trim_white_space(s)); }

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string replace_all_text(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool has_alphabetic(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (u_hasBinaryProperty(static_cast<UChar32>(util::decode_utf8(s, i)), UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

std::string curl_part(CURLU* h, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

// ---- addresses ------------------------------------------------------------------------------

LilaResult<std::vector<std::string>> lila_normalize_base_url(std::string_view typed) {
  std::string text = strip_trailing_slashes(util::trim_white_space(typed));
  if (text.empty()) return std::unexpected(LilaError::login_parse("base url is empty"));
  auto sep = text.find("://");
  if (sep == std::string::npos)
    return std::unexpected(LilaError::login_parse("base url '" + text + "' has no scheme (http:// or https://)"));
  auto slash = text.find('/', sep + 3);
  std::string origin = text.substr(0, slash);
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  if (slash != std::string::npos) add(text);
  add(origin + "/LilaMobil");
  add(origin);
  return out;
}

std::string ParsedUrl::origin() const { return scheme + "://" + host + (port ? ":" + *port : std::string()); }

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::unexpected(std::string("relative URL without a base"));
  CURLU* h = curl_url();
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string copy(text);
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(h);
    switch (rc) {
      case CURLUE_NO_HOST: return std::unexpected(std::string("empty host"));
      case CURLUE_BAD_PORT_NUMBER: return std::unexpected(std::string("invalid port number"));
      case CURLUE_BAD_SCHEME: return std::unexpected(std::string("relative URL without a base"));
      default: return std::unexpected(std::string(curl_url_strerror(rc)));
    }
  }
  ParsedUrl u;
  u.scheme = lower_ascii(curl_part(h, CURLUPART_SCHEME));
  u.host = lower_ascii(curl_part(h, CURLUPART_HOST));
  std::string port = curl_part(h, CURLUPART_PORT);
  if (!port.empty() && !((u.scheme == "http" && port == "80") || (u.scheme == "https" && port == "443")))
    u.port = port;
  u.path = curl_part(h, CURLUPART_PATH);
  curl_url_cleanup(h);
  if (u.host.empty()) return std::unexpected(std::string("empty host"));
  return u;
}

std::string lila_v6_base_from_url(const ParsedUrl& u) {
  std::string path;
  if (auto at = u.path.find("/Account"); at != std::string::npos) path = u.path.substr(0, at);
  else path = strip_trailing_slashes(u.path);
  return strip_trailing_slashes(u.origin() + path);
}

std::string lila_v4_base_from_url(const ParsedUrl& u) {
  std::string path;
  auto last = u.path.rfind('/');
  std::string_view segment = last == std::string::npos ? std::string_view(u.path) : std::string_view(u.path).substr(last + 1);
  if (last != std::string::npos && segment.find('.') != std::string_view::npos) path = u.path.substr(0, last);
  else path = strip_trailing_slashes(u.path);
  return strip_trailing_slashes(u.origin() + path);
}

std::optional<LilaGeneration> lila_classify_login_page(std::string_view body) {
  bool v4 = body.find("__VIEWSTATE") != std::string_view::npos &&
            (body.find("txtUsrName") != std::string_view::npos || body.find("txtPass") != std::string_view::npos ||
             body.find("btnGiris") != std::string_view::npos);
  if (v4) return LilaGeneration::V4;
  if (body.find("__RequestVerificationToken") != std::string_view::npos) return LilaGeneration::V6;
  return std::nullopt;
}

LilaResult<std::string> lila_resolve_url(std::string_view base, std::string_view href) {
  auto u = parse_url(base);
  if (!u) return std::unexpected(LilaError::login_parse(fmt::format("base url '{}': {}", base, u.error())));
  if (href.starts_with("http")) return std::string(href);
  if (href.starts_with("/")) return u->origin() + std::string(href);
  return std::string(base) + "/" + std::string(href);
}

// ---- v4 pages -------------------------------------------------------------------------------

LilaResult<std::string> lila_v4_input_value(std::string_view page, std::string_view name) {
  auto tag_re = Regex::fixed("<input\\b[^>]*\\bname=\"" + util::regex_escape(name) + "\"[^>]*>");
  auto tag = tag_re->find(page);
  if (!tag) return std::unexpected(LilaError::login_parse(fmt::format("hidden input '{}' not found", name)));
  static const auto value_re = Regex::fixed("\\bvalue=\"([^\"]*)\"");
  auto value = value_re->find(tag->str());
  if (!value) return std::unexpected(LilaError::login_parse(fmt::format("hidden input '{}' has no value", name)));
  return std::string(value->str(1));
}

LilaResult<std::string> lila_v4_input_name_by_prefix(std::string_view page, std::string_view prefix) {
  auto re = Regex::fixed("\\bname=\"(" + util::regex_escape(prefix) + "_[A-Za-z0-9]*)\"");
  auto m = re->find(page);
  if (!m) return std::unexpected(LilaError::login_parse(fmt::format("input with name prefix '{}' not found", prefix)));
  return std::string(m->str(1));
}

LilaResult<V4HiddenFields> lila_v4_hidden_fields(std::string_view page) {
  V4HiddenFields f;
  auto vs = lila_v4_input_value(page, "__VIEWSTATE");
  if (!vs) return std::unexpected(vs.error());
  auto gen = lila_v4_input_value(page, "__VIEWSTATEGENERATOR");
  if (!gen) return std::unexpected(gen.error());
  auto ev = lila_v4_input_value(page, "__EVENTVALIDATION");
  if (!ev) return std::unexpected(ev.error());
  return V4HiddenFields{std::move(*vs), std::move(*gen), std::move(*ev)};
}

LilaResult<V4LoginForm> lila_v4_login_form(std::string_view page) {
  auto hidden = lila_v4_hidden_fields(page);
  if (!hidden) return std::unexpected(hidden.error());
  auto user = lila_v4_input_name_by_prefix(page, "txtUsrName");
  if (!user) return std::unexpected(user.error());
  auto pass = lila_v4_input_name_by_prefix(page, "txtPass");
  if (!pass) return std::unexpected(pass.error());
  auto button = lila_v4_input_name_by_prefix(page, "btnGiris");
  if (!button) return std::unexpected(button.error());
  return V4LoginForm{std::move(hidden->viewstate), std::move(hidden->viewstate_generator),
                     std::move(hidden->event_validation), std::move(*user), std::move(*pass), std::move(*button)};
}

LilaResult<TimeOfDay> lila_v4_parse_time(std::string_view text) {
  std::string t = replace_all_text(util::trim_white_space(text), ".", ":");
  auto r = util::parse_time_hm_checked(t);
  if (!r) return std::unexpected(LilaError::date_time(fmt::format("time '{}': {}", text, r.error())));
  return *r;
}

LilaResult<std::pair<TimeOfDay, TimeOfDay>> lila_v4_parse_time_range(std::string_view text) {
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto start = lila_v4_parse_time(text.substr(0, dash));
    if (!start) return std::unexpected(start.error());
    auto end = lila_v4_parse_time(text.substr(dash + 1));
    if (!end) return std::unexpected(end.error());
    return std::pair{*start, *end};
  }
  auto start = lila_v4_parse_time(text);
  if (!start) return std::unexpected(start.error());
  return std::pair{*start, TimeOfDay{(start->count() + 2400) % 86400}};
}

std::string lila_hour_name_key(std::string_view name) {
  std::string s = replace_all_text(name, ".", ":");
  std::string out;
  std::size_t i = 0;
  bool blank = false;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = util::decode_utf8(s, i);
    if (util::is_white_space(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.append(s, at, i - at);
  }
  return out;
}

HourTable lila_build_hour_table(const std::vector<DersSaatRow>& rows) {
  HourTable table;
  for (const auto& row : rows) {
    auto hour = wire::parse_u32_checked(util::trim_white_space(row.MebbisSaat.value));
    auto minute = wire::parse_u32_checked(util::trim_white_space(row.MebbisDakika.value));
    if (!hour || !minute || *hour > 23 || *minute > 59) continue;
    TimeOfDay t{*hour * 3600 + *minute * 60};
    for (const std::string* name : {&row.Ad, &row.MebbisAd}) {
      auto key = lila_hour_name_key(*name);
      if (!key.empty()) table.insert_or_assign(std::move(key), t);
    }
  }
  return table;
}

std::optional<TimeOfDay> lila_hour_table_lookup(const HourTable& table, std::string_view name) {
  if (table.empty()) return std::nullopt;
  auto it = table.find(lila_hour_name_key(name));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// ---- v4 plan conversion ---------------------------------------------------------------------

IdentityTable student_identity_table(const std::vector<StudentRow>& rows) {
  IdentityTable t;
  for (const auto& r : rows) t.insert_or_assign(r.SNO, r.TcKimlikNo);
  return t;
}

IdentityTable educator_identity_table(const std::vector<PersonnelRow>& rows) {
  IdentityTable t;
  for (const auto& r : rows) t.insert_or_assign(r.SNO, r.TcKimlikNo);
  return t;
}

std::optional<std::string> identity_number_for(const IdentityTable& table, std::int64_t id) {
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  std::string t = trimmed(it->second);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<LilaPerson> plan_person_from_ref(std::optional<std::int64_t> id, const std::string& name,
                                               const IdentityTable& table) {
  if (!id) return std::nullopt;
  return LilaPerson{wire::i64_to_string(*id), name, identity_number_for(table, *id)};
}

std::string plan_row_label(const PlanRow& row) {
  std::string label = trimmed(row.data_item.Tarih.value);
  if (label.empty()) label = "tarihsiz";
  if (row.data_item.SNO) label += " · SNO " + wire::i64_to_string(*row.data_item.SNO);
  return label;
}

std::pair<std::vector<LilaLesson>, std::vector<LilaPlanWarning>> convert_v4_plan_rows(
    const std::vector<PlanRow>& plans, const std::vector<StudentRow>& students,
    const std::vector<PersonnelRow>& personnel, const HourTable& hours) {
  auto student_ids = student_identity_table(students);
  auto educator_ids = educator_identity_table(personnel);
  std::vector<LilaLesson> lessons;
  std::vector<LilaPlanWarning> warnings;
  for (const auto& row : plans) {
    const auto& item = row.data_item;
    std::string label = plan_row_label(row);
    auto date = util::parse_date_dmy_checked(util::trim_white_space(item.Tarih.value));
    if (!date) {
      LilaError e = LilaError::date_time(fmt::format("date '{}': {}", item.Tarih.value, date.error()));
      warnings.push_back({label + " · tarih çözülemedi (" + display_lila_error(e) + ")", std::nullopt});
      continue;
    }
    TimeOfDay start, end;
    if (auto t = lila_hour_table_lookup(hours, item.SaatAd.value)) {
      start = *t;
      end = TimeOfDay{(t->count() + 2400) % 86400};
    } else {
      auto range = lila_v4_parse_time_range(item.SaatAd.value);
      if (!range) {
        warnings.push_back({label + " · saat çözülemedi (" + display_lila_error(range.error()) + ")", *date});
        continue;
      }
      std::tie(start, end) = *range;
    }
    if (!item.SNO) {
      warnings.push_back({label + " · plan kimliği (SNO) yok", *date});
      continue;
    }
    bool missing = std::any_of(item.Ogrenciler.begin(), item.Ogrenciler.end(), [](auto& r) { return !r.OgrenciID; }) ||
                   std::any_of(item.Personeller.begin(), item.Personeller.end(), [](auto& r) { return !r.PersonelID; });
    if (missing) {
      warnings.push_back({label + " · kişi kimliği yok", *date});
      continue;
    }
    LilaLesson lesson;
    lesson.id = wire::i64_to_string(*item.SNO);
    lesson.slot = item.SaatAd.value;
    for (const auto& e : item.Personeller)
      lesson.educators.push_back(*plan_person_from_ref(e.PersonelID, e.AdSoyad.value, educator_ids));
    for (const auto& s : item.Ogrenciler)
      lesson.students.push_back(*plan_person_from_ref(s.OgrenciID, s.AdSoyad.value, student_ids));
    lesson.seans_ad = item.SeansAd.value;
    lesson.derslik_ad = item.DerslikAd.value;
    lesson.program_ad = item.ProgramAd.value;
    lesson.modul_ad = item.ModulAd.value;
    lesson.bolum_ad = item.BolumAd.value;
    lesson.start = start;
    lesson.end = end;
    lesson.date = *date;
    lesson.is_group = util::unicode_lower(row.cssClass).find("grup") != std::string::npos || lesson.students.size() >= 2;
    lessons.push_back(std::move(lesson));
  }
  return {std::move(lessons), std::move(warnings)};
}

void warnings_in_range(std::vector<LilaPlanWarning>& into, std::vector<LilaPlanWarning> warnings, Date first,
                       Date last) {
  for (auto& w : warnings) {
    if (!w.date || (*w.date >= first && *w.date <= last)) into.push_back(std::move(w));
  }
}

// ---- v6 pages -------------------------------------------------------------------------------

std::string lila_decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return trimmed(text);
  static const auto numeric = Regex::fixed("&#(x[0-9a-fA-F]+|[0-9]+);");
  std::string pass1;
  std::size_t last = 0;
  for (const auto& m : numeric->find_all(text)) {
    pass1.append(text.substr(last, m.begin() - last));
    last = m.end();
    std::string_view digits = m.str(1);
    unsigned base = 10;
    if (digits.front() == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint64_t v = 0;
    bool fits = true;
    for (char c : digits) {
      unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                               : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
      v = v * base + d;
      if (v > 0xFFFFFFFFull) {
        fits = false;
        break;
      }
    }
    if (fits && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) util::append_utf8(pass1, static_cast<char32_t>(v));
    else pass1.append(m.str());
  }
  pass1.append(text.substr(last));
  std::string pass3 = replace_all_text(replace_all_text(pass1, "&amp;", "&"), "&nbsp;", " ");
  return trimmed(pass3);
}

std::string table_cell_text(std::string_view html) {
  static const auto tags = Regex::fixed("(?s)<[^>]+>");
  return lila_decode_entities(util::trim_white_space(tags->remove_all(html)));
}

LilaResult<std::string> lila_v6_request_token(std::string_view page) {
  static const auto re = Regex::fixed("name=\"__RequestVerificationToken\"[^>]*\\bvalue=\"([^\"]+)\"");
  auto m = re->find(page);
  if (!m) return std::unexpected(LilaError::login_parse("__RequestVerificationToken bulunamadı"));
  return std::string(m->str(1));
}

LilaResult<V6LoginForm> lila_v6_login_form_action(std::string_view page) {
  static const auto re = Regex::fixed("<form[^>]*\\baction=\"([^\"]+)\"");
  auto m = re->find(page);
  if (!m) return std::unexpected(LilaError::login_parse("v6 login form action bulunamadı"));
  auto token = lila_v6_request_token(page);
  if (!token) return std::unexpected(token.error());
  return V6LoginForm{std::string(m->str(1)), std::move(*token)};
}

std::vector<PersonListRow> lila_v6_person_rows(std::string_view page, std::string_view controller) {
  static const auto row_re = Regex::fixed("(?s)<tr[^>]*>(.*?)</tr>");
  static const auto cell_re = Regex::fixed("(?s)<td[^>]*>(.*?)</td>");
  static const auto identity_re = Regex::fixed("^\\d{11}$");
  auto link_re = Regex::fixed("/" + util::regex_escape(controller) + "/Edit/([0-9a-fA-F-]{36})");
  std::vector<PersonListRow> out;
  for (const auto& row : row_re->find_all(page)) {
    std::string_view inner = row.str(1);
    auto link = link_re->find(inner);
    if (!link) continue;
    PersonListRow r;
    r.id = std::string(link->str(1));
    std::vector<std::string> cells;
    for (const auto& c : cell_re->find_all(inner)) cells.push_back(table_cell_text(c.str(1)));
    std::optional<std::size_t> id_cell;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (identity_re->contains(cells[i])) {
        id_cell = i;
        break;
      }
    }
    std::vector<std::string> names;
    if (id_cell) {
      r.identity_number = cells[*id_cell];
      for (std::size_t i = *id_cell + 1; i < cells.size() && names.size() < 2; ++i)
        if (has_alphabetic(cells[i])) names.push_back(cells[i]);
    }
    if (!names.empty()) {
      r.name = names[0] + (names.size() > 1 ? " " + names[1] : std::string());
    } else {
      const std::string* longest = nullptr;
      for (const auto& c : cells)
        if (!longest || c.size() >= longest->size()) longest = &c;
      if (longest) r.name = *longest;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LilaPerson> parse_v6_people_table(std::string_view page, std::string_view list_name) {
  std::vector<LilaPerson> out;
  for (auto& r : lila_v6_person_rows(page, list_name))
    out.push_back(LilaPerson{std::move(r.id), std::move(r.name), std::move(r.identity_number)});
  return out;
}

std::vector<PersonnelOption> lila_v6_personnel_options(std::string_view page) {
  static const auto id_re = Regex::fixed("name=\"PersonelID\"[^>]*\\bvalue=\"([0-9a-fA-F-]{36})\"");
  std::vector<PersonnelOption> out;
  for (const auto& m : id_re->find_all(page)) {
    std::string id(m.str(1));
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.id == id; })) continue;
    auto label_re = Regex::fixed("(?s)<label[^>]*\\bfor=\"chbPer_" + util::regex_escape(id) + "\"[^>]*>(.*?)</label>");
    std::string label;
    if (auto l = label_re->find(page)) label = table_cell_text(l->str(1));
    out.push_back({std::move(id), std::move(label)});
  }
  return out;
}

std::vector<std::string> collect_option_values(std::string_view select_html) {
  static const auto re = Regex::fixed("<option[^>]*\\bvalue=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (const auto& m : re->find_all(select_html))
    if (!m.str(1).empty()) out.emplace_back(m.str(1));
  return out;
}

std::vector<std::string> lila_v6_select_values(std::string_view page, std::string_view select_id) {
  auto re = Regex::compile("(?s)<select[^>]*\\bid=\"" + util::regex_escape(select_id) + "\"[^>]*>(.*?)</select>");
  if (!re) return {};
  auto m = (*re)->find(page);
  if (!m) return {};
  return collect_option_values(m->str(1));
}

LilaResult<DateTime> lila_v6_parse_datetime(std::string_view text) {
  std::string_view t = util::trim_white_space(text);
  auto space = t.find(' ');
  if (space == std::string_view::npos)
    return std::unexpected(LilaError::date_time(fmt::format("v6 datetime boşluk yok: {}", text)));
  std::string_view date_part = t.substr(0, space);
  std::string_view time_part = t.substr(space + 1);
  auto date = util::parse_date_checked(date_part);
  if (!date) return std::unexpected(LilaError::date_time(fmt::format("v6 tarih '{}': {}", date_part, date.error())));
  auto time = util::parse_time_hms_checked(time_part);
  if (!time) {
    auto hm = util::parse_time_hm_checked(time_part);
    if (!hm) return std::unexpected(LilaError::date_time(fmt::format("v6 saat '{}': {}", time_part, hm.error())));
    time = *hm;
  }
  return DateTime{*date, *time};
}

// ---- v6 names and lessons -------------------------------------------------------------------

std::string lila_name_key(std::string_view name) { return util::upper_name_key(name); }

namespace {

PersonMatch person_match(const LilaPerson& found) {
  PersonMatch m{found.id, std::nullopt};
  if (found.identity_number && !util::trim_white_space(*found.identity_number).empty())
    m.identity_number = found.identity_number;
  return m;
}

}  // namespace

PersonMatch find_person_by_name(std::string_view name, const std::vector<LilaPerson>& people) {
  std::string key = lila_name_key(name);
  const LilaPerson* found = nullptr;
  for (const auto& p : people) {
    if (lila_name_key(p.name) != key) continue;
    if (found) return {};
    found = &p;
  }
  if (!found) return {};
  return person_match(*found);
}

PersonIndex::PersonIndex(const std::vector<LilaPerson>& people) : people_(people) {
  for (std::size_t i = 0; i < people.size(); ++i) by_key_[lila_name_key(people[i].name)].push_back(i);
}

PersonMatch PersonIndex::find(std::string_view name) const {
  auto it = by_key_.find(lila_name_key(name));
  if (it == by_key_.end() || it->second.size() != 1) return {};
  return person_match(people_[it->second.front()]);
}

OptionIndex::OptionIndex(const std::vector<PersonnelOption>& options) : options_(options) {
  for (std::size_t i = 0; i < options.size(); ++i) first_.try_emplace(lila_name_key(options[i].label), i);
}

const PersonnelOption* OptionIndex::first_with_key(const std::string& key) const {
  auto it = first_.find(key);
  return it == first_.end() ? nullptr : &options_[it->second];
}

std::vector<LilaPerson> resolve_person_refs(const std::vector<std::string>& names, const PersonIndex& people) {
  std::vector<LilaPerson> out;
  for (const auto& n : names) {
    auto m = people.find(n);
    out.push_back(LilaPerson{std::move(m.key), n, std::move(m.identity_number)});
  }
  return out;
}

std::vector<LilaPerson> resolve_person_refs(const std::vector<std::string>& names,
                                            const std::vector<LilaPerson>& people) {
  return resolve_person_refs(names, PersonIndex(people));
}

LilaResult<std::vector<LilaLesson>> events_to_lessons(const std::vector<PlanEvent>& events,
                                                      const std::vector<LilaPerson>& students,
                                                      const std::vector<LilaPerson>& personnel,
                                                      const std::vector<PersonnelOption>& options) {
  const PersonIndex student_index(students), personnel_index(personnel);
  const OptionIndex option_index(options);
  std::vector<LilaLesson> out;
  for (const auto& ev : events) {
    if (ev.type != "Planlama") continue;
    auto start = lila_v6_parse_datetime(ev.start);
    if (!start) return std::unexpected(start.error());
    auto end = lila_v6_parse_datetime(ev.end);
    if (!end) return std::unexpected(end.error());
    LilaLesson l;
    if (ev.personelAd && !ev.personelAd->empty()) {
      std::string target = lila_name_key(*ev.personelAd);
      const PersonnelOption* option = option_index.first_with_key(target);
      std::string id = option && !option->id.empty() ? option->id : target;
      l.educators.push_back(LilaPerson{std::move(id), *ev.personelAd, personnel_index.find(*ev.personelAd).identity_number});
    }
    std::vector<std::string> names;
    for (const auto& s : ev.ogrenci) names.push_back(s.OgrenciAdSoyad);
    l.students = resolve_person_refs(names, student_index);
    l.id = ev.id;
    l.slot = time_hm(start->time) + " - " + time_hm(end->time);
    l.seans_ad = ev.title;
    l.derslik_ad = ev.derslikAd;
    l.program_ad = ev.programAd;
    l.modul_ad = ev.modulAd;
    l.start = start->time;
    l.end = end->time;
    l.date = start->date;
    l.is_group = l.students.size() > 1;
    out.push_back(std::move(l));
  }
  return out;
}

// ---- small helpers --------------------------------------------------------------------------

std::string date_dmy(Date d) {
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}
std::string date_ymd(Date d) { return util::date_text(d); }
std::string date_ym(Date d) {
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}
std::string time_hm(TimeOfDay t) {
  auto s = t.count();
  return fmt::format("{:02}:{:02}", s / 3600 % 24, s / 60 % 60);
}
Date next_day(Date d) {
  Date n{std::chrono::sys_days{d} + std::chrono::days{1}};
  return n.ok() && n.year() <= std::chrono::year::max() ? n : d;
}
std::string first_chars(std::string_view text, std::size_t n) { return wire::take_chars(text, n); }

}  // namespace quorel::lila
