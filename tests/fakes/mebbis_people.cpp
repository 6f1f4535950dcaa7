#include "fakes/mebbis_people.hpp"

#include "fakes/demo_institution.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>

namespace quorel::fakes {

namespace {

// Names of grown-ups, for the educators, and of children, for the students; one surname list for
// both. No surname is another with one letter more: the matching takes such names for one person,
// and the demo's people, who come without identity numbers, are matched by their names alone.
constexpr std::array<const char*, 40> kMebbisAdultFirst = {
    "Fatma",   "Ayşe",     "Emine",   "Hatice", "Zeynep",   "Elif",    "Meryem", "Şerife", "Sultan", "Hülya",
    "Derya",   "Esra",     "Merve",   "Büşra",  "Özlem",    "Gülay",   "Sibel",  "Tuğba",  "Pınar",  "Kübra",
    "Mehmet",  "Mustafa",  "Ahmet",   "Ali",    "Hüseyin",  "Hasan",   "İbrahim", "İsmail", "Osman",  "Yusuf",
    "Murat",   "Ömer",     "Ramazan", "Halil",  "Süleyman", "Abdullah", "Mahmut", "Recep",  "Serkan", "Emre"};
constexpr std::array<const char*, 60> kMebbisChildFirst = {
    "Ali",    "Ayşe",   "Mehmet", "Zeynep", "Mustafa", "Elif",   "Ahmet",  "Defne",  "Emir",   "Ecrin",
    "Yusuf",  "Eylül",  "Ömer",   "Nehir",  "Kerem",   "Asel",   "Çınar",  "Duru",   "Burak",  "İrem",
    "Berat",  "Miray",  "Eymen",  "Zehra",  "Hamza",   "Azra",   "Aras",   "Ela",    "Doruk",  "Öykü",
    "Kuzey",  "Meryem", "Efe",    "Şevval", "Alparslan", "Gökçe", "Tuna",  "Buğlem", "Çağan",  "Nisa",
    "Yağız",  "Aslı",   "Poyraz", "Ebrar",  "Miraç",   "Beren",  "Alp",    "Yaren",  "Barış",  "Cemre",
    "Deniz",  "Esma",   "Furkan", "Hira",   "Kaan",    "Lina",   "Mert",   "Nilsu",  "Onur",   "Sude"};
constexpr std::array<const char*, 50> kMebbisSurnames = {
    "Yılmaz", "Kaya",    "Demir",  "Şahin",   "Çelik",  "Yıldız", "Yıldırım", "Öztürk", "Aydın",   "Özdemir",
    "Arslan", "Doğan",   "Kılıç",  "Aslan",   "Çetin",  "Kara",   "Koç",      "Kurt",   "Özkan",   "Şimşek",
    "Polat",  "Özer",    "Avcı",   "Bulut",   "Tekin",  "Keskin", "Yavuz",    "Uçar",   "Güler",   "Sarı",
    "Işık",   "Acar",    "Turan",  "Aktaş",   "Kaplan", "Bozkurt", "Karakaya", "Çakır", "Sönmez",  "Erdem",
    "Demirci", "Bayram", "Yüksel", "Kocabaş", "Duman",  "Akın",   "Eren",     "Gök",    "Ateş",    "Oral"};

// Spreads the bits of a number, so that neighbouring rows get unrelated identity numbers.
std::uint64_t mebbis_list_mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// An identity number made from a draw: nine digits, the first not 0, then its two check digits.
std::string mebbis_list_identity_number(std::uint64_t draw) {
  int d[11];
  d[0] = 1 + static_cast<int>(draw % 9);
  draw /= 9;
  for (int i = 1; i < 9; ++i) {
    d[i] = static_cast<int>(draw % 10);
    draw /= 10;
  }
  const int odd = d[0] + d[2] + d[4] + d[6] + d[8];
  const int even = d[1] + d[3] + d[5] + d[7];
  d[9] = ((odd * 7 - even) % 10 + 10) % 10;
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += d[i];
  d[10] = sum % 10;
  std::string out;
  for (int v : d) out += static_cast<char>('0' + v);
  return out;
}

// The k-th name of first names × surnames: every pair once for k below their product, the first
// names taking turns so that neighbouring rows seldom share one.
template <std::size_t F>
std::string mebbis_list_name(const std::array<const char*, F>& first, std::size_t k) {
  const std::size_t a = k % F;
  const std::size_t b = (k / F + a * 7) % kMebbisSurnames.size();
  return std::string(first[a]) + " " + kMebbisSurnames[b];
}

}  // namespace

MebbisLists mebbis_lists(std::size_t educators, std::size_t students, bool demo) {
  educators = std::min(educators, kMebbisMostRows);
  students = std::min(students, kMebbisMostRows);
  MebbisLists out;
  std::set<std::string> names, numbers;
  std::uint64_t draws = 0;
  auto add = [&](FakeMebbisServer::Rows& rows, std::string name) {
    std::string tc;
    do tc = mebbis_list_identity_number(mebbis_list_mix(++draws));
    while (!numbers.insert(tc).second);
    names.insert(name);
    rows.emplace_back(std::move(tc), std::move(name));
  };
  if (demo) {
    // The people do not depend on the day drawn.
    const auto institution = demo_institution(std::chrono::system_clock::time_point{});
    std::size_t demo_students = 0;
    for (const auto& p : institution.people) {
      if (p.individual_type == 2 && out.teachers.size() < educators) add(out.teachers, p.full_name);
      // The last student has left the institution: the ministry no longer lists them.
      if (p.individual_type == 1 && ++demo_students < kDemoStudents && out.students.size() < students)
        add(out.students, p.full_name);
    }
    // Nobody else may carry the name of the one who left either.
    for (const auto& p : institution.people) names.insert(p.full_name);
  }
  auto fill = [&](FakeMebbisServer::Rows& rows, std::size_t want, const auto& first) {
    for (std::size_t k = 0; rows.size() < want && k < first.size() * kMebbisSurnames.size(); ++k) {
      auto name = mebbis_list_name(first, k);
      if (!names.contains(name)) add(rows, std::move(name));
    }
  };
  fill(out.teachers, educators, kMebbisAdultFirst);
  fill(out.students, students, kMebbisChildFirst);
  return out;
}

}  // namespace quorel::fakes
