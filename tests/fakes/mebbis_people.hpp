// Believable lists for the MEBBİS fixture site: educators and students with Turkish names, each
// name different, each with a T.C. identity number that passes the number's own check. With the
// demo's people, the lists hold the institution of the Zuv demo as the ministry knows it: its six
// educators and all of its forty students but one who has left, among others that the cameras do
// not know, so the matching finds most of the trial's people, and one of them not.
#pragma once

#include "fakes/mebbis_server.hpp"

#include <cstddef>

namespace quorel::fakes {

struct MebbisLists {
  FakeMebbisServer::Rows teachers;
  FakeMebbisServer::Rows students;
};

// The most rows a list can have: every name of the lists is different.
inline constexpr std::size_t kMebbisMostRows = 1500;
// The lists' lengths with the demo's people unless told.
inline constexpr std::size_t kMebbisDemoEducators = 9;
inline constexpr std::size_t kMebbisDemoStudents = 54;

// `educators` and `students` rows (each at most kMebbisMostRows); with `demo` the demo's people
// come first (as many of them as fit). The same arguments always give the same lists.
MebbisLists mebbis_lists(std::size_t educators, std::size_t students, bool demo);

}  // namespace quorel::fakes
