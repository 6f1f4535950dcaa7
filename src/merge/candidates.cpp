#include "merge/candidates.hpp"

#include "db/queries/merge_candidates.hpp"
#include "db/queries/row.hpp"
#include "util/person_text.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace quorel::merge {

namespace {

std::string select_unmerged_sql() {
  return std::string("SELECT ") + kMergePersonColumns + " FROM individuals WHERE merged_into_uuid IS NULL";
}

// The columns the search and the fingerprints read: a change of any other column of a person
// (the planning view's, the lesson kind, the services) changes no candidate.
constexpr const char* kRefreshColumns =
    "uuid, source, full_name, full_name_plain, full_name_masked_override, identity_number, "
    "identity_number_plain, identity_number_masked_override, individual_type, deleted_at";

// The rowid comes last: it is part of a row's image (so an entry is one row of the table) and
// places the row in the table's order, in which the refresh meets pairs and adds new rows.
// Every row, so the order is the table's (rowid) order, which is also the order the index of
// merged_into_uuid gives its NULL entries; a walk of that index costs a search of the table for
// each row.
std::string select_unmerged_scan_sql() {
  return std::string("SELECT ") + kRefreshColumns + ", rowid FROM individuals NOT INDEXED WHERE merged_into_uuid IS NULL";
}

// A row of those columns; the person's other fields keep their defaults (merged_into_uuid is
// NULL by the query).
db::Result<MergePerson> decode_refresh_person(const db::Statement& row, db::ColumnCache& columns) {
  return decode_person_identity(row, &columns);
}

// Whether two people agree in every column the refresh reads.
bool same_for_refresh(const MergePerson& a, const MergePerson& b) {
  return a.uuid == b.uuid && a.source == b.source && a.full_name == b.full_name &&
         a.full_name_plain == b.full_name_plain && a.full_name_masked_override == b.full_name_masked_override &&
         a.identity_number == b.identity_number && a.identity_number_plain == b.identity_number_plain &&
         a.identity_number_masked_override == b.identity_number_masked_override &&
         a.individual_type == b.individual_type && a.deleted_at == b.deleted_at &&
         a.merged_into_uuid == b.merged_into_uuid;
}

std::string run_identifier() {
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

using Source = PreparedMergePerson::Source;

bool zuv_and_local(const PreparedMergePerson& a, const PreparedMergePerson& b) {
  return (a.source == Source::zuv && b.source == Source::local) || (a.source == Source::local && b.source == Source::zuv);
}

// A role as a key part: 0 for none, else the value shifted past it.
std::uint64_t role_part(const std::optional<std::int32_t>& role) {
  return role ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(*role)) + 1 : 0;
}

// A local person's character at one place of a normalised name of one length, within a role.
struct CharKey {
  std::uint64_t role = 0;
  std::uint32_t length = 0;
  std::uint32_t pos = 0;
  char32_t c = 0;
  bool operator==(const CharKey&) const = default;
};

struct CharKeyHash {
  std::size_t operator()(const CharKey& k) const noexcept {
    std::uint64_t h = k.role * 0x9e3779b97f4a7c15ULL;
    h ^= (static_cast<std::uint64_t>(k.length) << 40) ^ (static_cast<std::uint64_t>(k.pos) << 24) ^ k.c;
    h *= 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
};

std::string name_key(const std::optional<std::int32_t>& role, const std::u32string& name) {
  std::string key;
  key.reserve(9 + name.size() * sizeof(char32_t));
  const std::uint64_t r = role_part(role);
  key.append(reinterpret_cast<const char*>(&r), sizeof r);
  key.push_back('|');
  key.append(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(char32_t));
  return key;
}

// A person as the search uses it: the row, its normalised texts and the keys it is found by,
// all worked out once.
struct KnownPerson {
  MergePerson person;
  PreparedMergePerson prepared;
  std::uint64_t number = 0;  // the digits of valid_plain_tc, when there is one
  std::string name_key;      // role and normalised clear name, when the person is found by name
  std::string image;         // the row as stored (db::for_each_row_image), when read through a memo
  std::uint64_t round = 0;   // the memo's last refresh that read this row
  std::size_t place = 0;     // its place in the memo's last read
  std::int64_t rowid = 0;    // the row's, when read through a memo
};

std::unique_ptr<KnownPerson> know(MergePerson person) {
  auto k = std::make_unique<KnownPerson>();
  k->prepared = prepare_merge_person(person);
  k->person = std::move(person);
  const auto& p = k->prepared;
  if (p.valid_plain_tc) {
    for (char c : *p.valid_plain_tc) k->number = k->number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (p.source == Source::zuv && p.zuv_plain_name) {
    k->name_key = name_key(p.role, *p.zuv_plain_name);
  } else if (p.source == Source::local && !p.local_name.empty()) {
    k->name_key = name_key(p.role, p.local_name);
  }
  return k;
}

using People = std::vector<const KnownPerson*>;

// Equal people in equal order, as far as the refresh looks at them: the same entries, or entries
// that agree in every column it reads.
bool same_people(const People& a, const People& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KnownPerson* x, const KnownPerson* y) {
    return x == y || same_for_refresh(x->person, y->person);
  });
}

// A found pair by the people's places in the list read: a is the one with the smaller uuid.
struct FoundPair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  MergeEvidence evidence = MergeEvidence::plain_tc_exact;
  EvidenceFingerprint fingerprint{};
};

// Every pair of `people` that classifies, in the order a walk over all pairs (i, then j > i)
// meets them. Only pairs that can classify are looked at: people sharing the digits of a valid
// clear number (never two Zuv people), a Zuv and a local person of one role with equal
// normalised clear names, and a Zuv person's masked name with the local people who have each
// of its known characters at its place (the intersection of those lists, so exactly the local
// names it agrees with).
std::vector<FoundPair> find_pairs(const People& people) {
  const auto prepared = [&people](std::uint32_t i) -> const PreparedMergePerson& { return people[i]->prepared; };

  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> number_keys;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> name_keys;
  std::unordered_map<CharKey, std::vector<std::uint32_t>, CharKeyHash> local_chars;
  std::vector<std::uint32_t> masked_zuv;
  for (std::uint32_t i = 0; i < people.size(); ++i) {
    const auto& k = *people[i];
    const auto& p = k.prepared;
    if (p.valid_plain_tc) number_keys[k.number].push_back(i);
    if (!k.name_key.empty()) name_keys[k.name_key].push_back(i);
    if (p.source == Source::zuv) {
      if (!p.zuv_plain_name && p.zuv_masked_known > 0) masked_zuv.push_back(i);
    } else if (p.source == Source::local && !p.local_name.empty()) {
      // One key per character: a name above the cap (stored before names had one) would make
      // the index as large as the name, so it is found by its whole text only.
      if (p.local_name.size() <= util::kPersonNameMaxChars) {
        const auto length = static_cast<std::uint32_t>(p.local_name.size());
        for (std::uint32_t pos = 0; pos < length; ++pos) {
          local_chars[CharKey{role_part(p.role), length, pos, p.local_name[pos]}].push_back(i);
        }
      }
    }
  }

  // Each list above holds its people in ascending place, so the pairs below are made ordered.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> indexes;
  auto add = [&indexes](std::uint32_t x, std::uint32_t y) { indexes.emplace_back(std::min(x, y), std::max(x, y)); };
  for (const auto& [key, members] : number_keys) {
    for (std::size_t x = 0; x < members.size(); ++x) {
      if (prepared(members[x]).source == Source::zuv) {
        for (std::size_t y = x + 1; y < members.size(); ++y) {
          if (prepared(members[y]).source != Source::zuv) add(members[x], members[y]);
        }
      } else {
        for (std::size_t y = x + 1; y < members.size(); ++y) add(members[x], members[y]);
      }
    }
  }
  for (const auto& [key, members] : name_keys) {
    for (auto z : members) {
      if (prepared(z).source != Source::zuv) continue;
      for (auto l : members) {
        if (prepared(l).source == Source::local) add(z, l);
      }
    }
  }
  std::vector<const std::vector<std::uint32_t>*> lists;
  std::vector<std::uint32_t> common;
  std::vector<std::uint32_t> next;
  // A masked name is matched against the characters of local names only.
  if (local_chars.empty()) masked_zuv.clear();
  for (auto z : masked_zuv) {
    const auto& p = prepared(z);
    const auto& name = p.zuv_masked_name;
    if (name.size() > util::kPersonNameMaxChars) continue;  // no indexed local name is that long
    lists.clear();
    bool impossible = false;
    const auto length = static_cast<std::uint32_t>(name.size());
    for (std::uint32_t pos = 0; pos < length && !impossible; ++pos) {
      if (name[pos] == U'*') continue;
      auto it = local_chars.find(CharKey{role_part(p.role), length, pos, name[pos]});
      if (it == local_chars.end()) {
        impossible = true;
      } else {
        lists.push_back(&it->second);
      }
    }
    if (impossible || lists.empty()) continue;
    std::sort(lists.begin(), lists.end(), [](const auto* x, const auto* y) { return x->size() < y->size(); });
    common = *lists.front();
    for (std::size_t k = 1; k < lists.size() && !common.empty(); ++k) {
      next.clear();
      std::set_intersection(common.begin(), common.end(), lists[k]->begin(), lists[k]->end(), std::back_inserter(next));
      common.swap(next);
    }
    for (auto l : common) add(z, l);
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

  std::vector<FoundPair> pairs;
  for (const auto& [i, j] : indexes) {
    const auto& pi = prepared(i);
    const auto& pj = prepared(j);
    if (!zuv_and_local(pi, pj) && !(pi.valid_plain_tc && pj.valid_plain_tc)) continue;
    auto evidence = classify_prepared(pi, pj);
    if (!evidence) continue;
    const bool swap = uuid_before(people[j]->person.uuid, people[i]->person.uuid);
    const std::uint32_t a = swap ? j : i;
    const std::uint32_t b = swap ? i : j;
    pairs.push_back(
        FoundPair{a, b, *evidence, evidence_fingerprint_chars(people[a]->person, people[b]->person, *evidence)});
  }
  return pairs;
}

// The keys find_pairs searches by, kept for people coming and going one by one: a run of
// refreshes finds the pairs of the people that changed without indexing everyone again.
// partners() names exactly the people find_pairs would pair a person with.
class PairIndex {
 public:
  void add(const KnownPerson* k) {
    const auto& p = k->prepared;
    if (p.valid_plain_tc) numbers_[k->number].push_back(k);
    if (!k->name_key.empty()) names_[k->name_key].push_back(k);
    if (char_indexed(p)) {
      const auto length = static_cast<std::uint32_t>(p.local_name.size());
      for (std::uint32_t pos = 0; pos < length; ++pos) {
        auto& list = local_chars_[CharKey{role_part(p.role), length, pos, p.local_name[pos]}];
        list.insert(std::lower_bound(list.begin(), list.end(), k), k);
      }
    }
    if (masked(p)) masked_[masked_key(p)].push_back(k);
  }

  void remove(const KnownPerson* k) {
    const auto& p = k->prepared;
    if (p.valid_plain_tc) drop(numbers_, k->number, k);
    if (!k->name_key.empty()) drop(names_, k->name_key, k);
    if (char_indexed(p)) {
      const auto length = static_cast<std::uint32_t>(p.local_name.size());
      for (std::uint32_t pos = 0; pos < length; ++pos) {
        auto it = local_chars_.find(CharKey{role_part(p.role), length, pos, p.local_name[pos]});
        if (it == local_chars_.end()) continue;
        auto& list = it->second;
        auto at = std::lower_bound(list.begin(), list.end(), k);
        if (at != list.end() && *at == k) list.erase(at);
        if (list.empty()) local_chars_.erase(it);
      }
    }
    if (masked(p)) drop(masked_, masked_key(p), k);
  }

  // The people `k` may pair with (each perhaps more than once), as find_pairs looks them up.
  void partners(const KnownPerson* k, std::vector<const KnownPerson*>& out) const {
    const auto& p = k->prepared;
    if (p.valid_plain_tc) {
      if (auto it = numbers_.find(k->number); it != numbers_.end()) {
        for (const auto* o : it->second) {
          if (o != k && !(p.source == Source::zuv && o->prepared.source == Source::zuv)) out.push_back(o);
        }
      }
    }
    if (!k->name_key.empty()) {
      if (auto it = names_.find(k->name_key); it != names_.end()) {
        for (const auto* o : it->second) {
          if (zuv_and_local(p, o->prepared)) out.push_back(o);
        }
      }
    }
    if (masked(p) && p.zuv_masked_name.size() <= util::kPersonNameMaxChars) {
      // The local names with each known character at its place: the intersection of their lists.
      const auto& name = p.zuv_masked_name;
      const auto length = static_cast<std::uint32_t>(name.size());
      std::vector<const std::vector<const KnownPerson*>*> lists;
      for (std::uint32_t pos = 0; pos < length; ++pos) {
        if (name[pos] == U'*') continue;
        auto it = local_chars_.find(CharKey{role_part(p.role), length, pos, name[pos]});
        if (it == local_chars_.end()) return;
        lists.push_back(&it->second);
      }
      if (lists.empty()) return;
      std::sort(lists.begin(), lists.end(), [](const auto* x, const auto* y) { return x->size() < y->size(); });
      std::vector<const KnownPerson*> common = *lists.front();
      std::vector<const KnownPerson*> next;
      for (std::size_t n = 1; n < lists.size() && !common.empty(); ++n) {
        next.clear();
        std::set_intersection(common.begin(), common.end(), lists[n]->begin(), lists[n]->end(),
                              std::back_inserter(next));
        common.swap(next);
      }
      out.insert(out.end(), common.begin(), common.end());
    } else if (char_indexed(p)) {
      // The masked Zuv names of the same role and length whose every known character is this
      // name's at that place.
      auto it = masked_.find(masked_key_of(p.role, p.local_name.size()));
      if (it == masked_.end()) return;
      for (const auto* z : it->second) {
        const auto& zp = z->prepared;
        if (role_part(zp.role) != role_part(p.role) || zp.zuv_masked_name.size() != p.local_name.size()) continue;
        bool known = false;
        bool agrees = true;
        for (std::size_t pos = 0; pos < p.local_name.size() && agrees; ++pos) {
          const char32_t c = zp.zuv_masked_name[pos];
          if (c == U'*') continue;
          known = true;
          agrees = c == p.local_name[pos];
        }
        if (known && agrees) out.push_back(z);
      }
    }
  }

 private:
  // A local name find_pairs indexes by its characters.
  static bool char_indexed(const PreparedMergePerson& p) {
    return p.source == Source::local && !p.local_name.empty() && p.local_name.size() <= util::kPersonNameMaxChars;
  }
  // A Zuv person found by the characters of a masked name.
  static bool masked(const PreparedMergePerson& p) {
    return p.source == Source::zuv && !p.zuv_plain_name && p.zuv_masked_known > 0;
  }
  static std::uint64_t masked_key_of(const std::optional<std::int32_t>& role, std::size_t length) {
    return role_part(role) * 0x100000001b3ULL ^ static_cast<std::uint64_t>(length);
  }
  static std::uint64_t masked_key(const PreparedMergePerson& p) { return masked_key_of(p.role, p.zuv_masked_name.size()); }

  template <class Map, class Key>
  static void drop(Map& map, const Key& key, const KnownPerson* k) {
    auto it = map.find(key);
    if (it == map.end()) return;
    std::erase(it->second, k);
    if (it->second.empty()) map.erase(it);
  }

  std::unordered_map<std::uint64_t, std::vector<const KnownPerson*>> numbers_;  // by the digits of a valid clear number
  std::unordered_map<std::string, std::vector<const KnownPerson*>> names_;      // by role and normalised clear name
  // Local people by a character at a place of a name of one length, in address order.
  std::unordered_map<CharKey, std::vector<const KnownPerson*>, CharKeyHash> local_chars_;
  // Zuv people with a masked name, by role and the name's length (a key may hold several).
  std::unordered_map<std::uint64_t, std::vector<const KnownPerson*>> masked_;
};

struct ImageHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct RefreshMemo::Impl {
  // Every person the last refresh read, by the image of its row (a view of the entry's own).
  std::unordered_map<std::string_view, std::unique_ptr<KnownPerson>, ImageHash, std::equal_to<>> by_row;
  // The people of the last read in its order: a table read again mostly holds the same rows in
  // the same order, so each row is first compared with the one at its place here.
  std::vector<KnownPerson*> order;
  std::uint64_t round = 0;
  std::size_t read_this_round = 0;  // entries stamped with `round`

  // The unmerged people as stored now, in the table's order: rows met before are taken from the
  // memo, the others decoded (a row that does not decode is the error) and normalised.
  db::Result<People> read(db::Connection& c) {
    std::vector<KnownPerson*> people;
    people.reserve(order.size() + 128);
    db::ColumnCache columns;
    // Where the next row is expected in the last read's order.
    std::size_t expected = 0;
    auto on_row = [&](std::string_view image, const db::Statement& row) -> db::Result<void> {
      KnownPerson* k = nullptr;
      if (expected < order.size() && order[expected]->image == image) {
        k = order[expected];
      } else {
        // Rows came or went before it (then it goes on from its place), or it is new.
        auto known = find_or_know(image, row, columns);
        if (!known) return std::unexpected(std::move(known.error()));
        k = *known;
      }
      if (k->round != round) {
        k->round = round;
        ++read_this_round;
      }
      if (k->place < order.size() && order[k->place] == k) expected = k->place + 1;
      people.push_back(k);
      return {};
    };
    auto walked = db::for_each_row_image(c, select_unmerged_scan_sql(), on_row);
    if (!walked) return std::unexpected(std::move(walked.error()));
    for (std::size_t i = 0; i < people.size(); ++i) people[i]->place = i;
    order = people;
    return People(people.begin(), people.end());
  }

  // The entry of a row by its image, decoded and normalised when it has none (a row that does
  // not decode is the error).
  db::Result<KnownPerson*> find_or_know(std::string_view image, const db::Statement& row, db::ColumnCache& columns) {
    if (auto it = by_row.find(image); it != by_row.end()) return it->second.get();
    auto p = decode_refresh_person(row, columns);
    if (!p) return std::unexpected(std::move(p.error()));
    auto made = know(std::move(*p));
    made->image.assign(image);
    made->rowid = row.column_int64(row.column_count() - 1);
    KnownPerson* k = made.get();
    by_row.emplace(std::string_view(k->image), std::move(made));
    return k;
  }

  void start_round() {
    ++round;
    read_this_round = 0;
  }

  // Keeps only the people the refresh that just ended read.
  void forget_older() {
    if (read_this_round == by_row.size()) return;
    // The order first: after a failed read it may still name entries of an earlier round.
    std::erase_if(order, [this](const KnownPerson* k) { return k->round != round; });
    std::erase_if(by_row, [this](const auto& entry) { return entry.second->round != round; });
  }
};

RefreshMemo::RefreshMemo() : impl_(std::make_unique<Impl>()) {}
RefreshMemo::~RefreshMemo() = default;
std::size_t RefreshMemo::size() const { return impl_->by_row.size(); }

db::Result<std::vector<MergePerson>> load_unmerged_merge_people(db::Connection& conn) {
  std::vector<MergePerson> people;
  db::ColumnCache columns;
  auto walked = conn.for_each(select_unmerged_sql(), [&](const db::Statement& row) -> db::Result<void> {
    auto p = decode_merge_person(row, &columns);
    if (!p) return std::unexpected(std::move(p.error()));
    people.push_back(std::move(*p));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return people;
}

db::Result<std::vector<MergePerson>> load_unmerged_merge_people(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return load_unmerged_merge_people(**conn);
}

std::vector<DetectedPair> collect_candidate_pairs(const std::vector<MergePerson>& people) {
  std::vector<std::unique_ptr<KnownPerson>> known;
  People view;
  known.reserve(people.size());
  for (const auto& p : people) view.push_back(known.emplace_back(know(p)).get());
  std::vector<DetectedPair> out;
  for (const auto& p : find_pairs(view)) {
    out.push_back(DetectedPair{people[p.a].uuid, people[p.b].uuid, p.evidence,
                               std::string(p.fingerprint.begin(), p.fingerprint.end())});
  }
  return out;
}

namespace {

enum class StoredStatus : std::uint8_t { pending, dismissed, merged, stale, other };

StoredStatus stored_status(std::string_view text) {
  if (text == "pending") return StoredStatus::pending;
  if (text == "dismissed") return StoredStatus::dismissed;
  if (text == "merged") return StoredStatus::merged;
  if (text == "stale") return StoredStatus::stale;
  return StoredStatus::other;
}

// A stored candidate row as the refresh compares it with the pair it found.
struct StoredCandidate {
  std::optional<MergeEvidence> evidence;     // none for a text that is not a kind
  std::optional<EvidenceFingerprint> fingerprint;  // none for a text that no fingerprint can equal
  StoredStatus status = StoredStatus::other;
  bool decided = false;  // decided_at is set
  bool found = false;    // this refresh found the pair
};

std::uint64_t place_key(std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

// A candidate row as stored, in the terms the refresh compares it by.
StoredCandidate stored_candidate(const db::MergeCandidateRowView& row) {
  StoredCandidate s;
  if (auto kind = parse_merge_evidence(row.evidence)) s.evidence = *kind;
  if (row.evidence_fingerprint.size() == EvidenceFingerprint().size()) {
    EvidenceFingerprint fp;
    std::copy(row.evidence_fingerprint.begin(), row.evidence_fingerprint.end(), fp.begin());
    s.fingerprint = fp;
  }
  s.status = stored_status(row.status);
  s.decided = row.decided;
  return s;
}

// Whether the upsert below would change the stored row in more than its run identifier: a
// merged row and a dismissed one with the same fingerprint only take the new evidence, a pending
// row found again stays as it is, a stale one comes back pending.
bool upsert_changes_row(const StoredCandidate& stored, MergeEvidence evidence, const EvidenceFingerprint& fingerprint) {
  if (stored.evidence != evidence || stored.fingerprint != fingerprint) return true;
  if (stored.status == StoredStatus::merged || stored.status == StoredStatus::dismissed) return false;
  return stored.status != StoredStatus::pending || stored.decided;
}

// The row as the upsert below leaves it, from the row stored before (none: a new row).
StoredCandidate after_upsert(const StoredCandidate* before, MergeEvidence evidence,
                             const EvidenceFingerprint& fingerprint) {
  StoredCandidate after;
  after.evidence = evidence;
  after.fingerprint = fingerprint;
  after.status = StoredStatus::pending;
  if (before && (before->status == StoredStatus::merged ||
                 (before->status == StoredStatus::dismissed && before->fingerprint == fingerprint))) {
    after.status = before->status;
    after.decided = before->decided;
  }
  return after;
}

using PairKey = std::pair<std::string, std::string>;

struct PairKeyHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.first);
    return h ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

constexpr const char* kUpsertCandidate =
    "INSERT INTO person_merge_candidates\n"
    "  (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status, detected_at, decided_at,\n"
    "   last_seen_sync_run)\n"
    "VALUES (?1, ?2, ?3, ?4, 'pending', datetime('now'), NULL, ?5)\n"
    "ON CONFLICT(person_a_uuid, person_b_uuid) DO UPDATE SET\n"
    "  status = CASE\n"
    "    WHEN person_merge_candidates.status = 'merged' THEN 'merged'\n"
    "    WHEN person_merge_candidates.status = 'dismissed'\n"
    "         AND person_merge_candidates.evidence_fingerprint = excluded.evidence_fingerprint THEN 'dismissed'\n"
    "    ELSE 'pending' END,\n"
    "  decided_at = CASE\n"
    "    WHEN person_merge_candidates.status = 'merged' THEN person_merge_candidates.decided_at\n"
    "    WHEN person_merge_candidates.status = 'dismissed'\n"
    "         AND person_merge_candidates.evidence_fingerprint = excluded.evidence_fingerprint\n"
    "      THEN person_merge_candidates.decided_at\n"
    "    ELSE NULL END,\n"
    "  evidence = excluded.evidence,\n"
    "  evidence_fingerprint = excluded.evidence_fingerprint,\n"
    "  last_seen_sync_run = excluded.last_seen_sync_run";

}  // namespace

struct RefreshRun::State {
  RefreshMemo memo;  // the people as read, by their rows; owns every person named below
  // Whether the rest holds the database as the run's last commit left it; false before the
  // first refresh and after one that failed.
  bool valid = false;
  std::int64_t version = 0;  // others_commits on the run's connection at that commit
  std::uint64_t pending = 0;  // the pending candidates then (every pending row names two of `people`)
  // The people a full refresh read, until a refresh from what a page wrote needs `people`,
  // `index` and `rows`: they are made then, so that refreshes after other writers' commits, one
  // full read after another, cost no more than such a read.
  People read_in_full;
  bool built = false;  // `people`, `index` and `rows` hold
  // The unmerged people, by uuid (views of the entries' own).
  std::unordered_map<std::string_view, const KnownPerson*> people;
  PairIndex index;  // `people` by the keys their pairs are found by
  // Every stored candidate row as it is now, by its pair, and the pairs of each uuid.
  std::unordered_map<PairKey, StoredCandidate, PairKeyHash> rows;
  // (views of the keys of `rows`, whose entries stay where they are).
  std::unordered_map<std::string_view, std::vector<const PairKey*>> rows_of;
  std::size_t full_reads = 0;  // refreshes that read every person

  void keep_row(PairKey key, StoredCandidate row) {
    auto [it, inserted] = rows.insert_or_assign(std::move(key), row);
    if (!inserted) return;
    rows_of[it->first.first].push_back(&it->first);
    rows_of[it->first.second].push_back(&it->first);
  }

  // Forgets the rows and people, keeping the memo: a full refresh fills them again.
  void clear() {
    valid = false;
    built = false;
    read_in_full.clear();
    people.clear();
    index = PairIndex{};
    rows_of.clear();
    rows.clear();
  }

  // Makes `people` and `index` from the people of the last full read.
  void build_index() {
    if (read_in_full.empty()) return;
    for (const auto* k : read_in_full) {
      people.emplace(k->person.uuid, k);
      index.add(k);
    }
    read_in_full = People();
  }

  // Makes `rows` from the candidate rows as stored, under the write lock: as the last full
  // refresh left them, when nobody else has committed since.
  db::Result<void> build_rows(db::Connection& c) {
    auto scanned = db::for_each_merge_candidate_row(c, [this](const db::MergeCandidateRowView& row) {
      keep_row(PairKey(row.person_a_uuid, row.person_b_uuid), stored_candidate(row));
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    built = true;
    return {};
  }

  db::Result<std::uint64_t> refresh_all(db::Connection& c);
  db::Result<std::optional<std::uint64_t>> refresh_written(db::Connection& c, std::span<const std::string> written);
};

namespace {

// The connection's count of commits by other connections (SQLite's data_version): the same
// count twice means nobody else wrote in between.
db::Result<std::int64_t> others_commits(db::Connection& c) {
  auto v = c.query_value_cached<std::int64_t>("PRAGMA data_version");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(0);
}

// The refresh on `c` of `seen`, the people read before the write lock was taken (out of date,
// perhaps), with `memo` for the read under the lock. `seen_at`, when given, is the count of
// others_commits taken on `c` before `seen` was read: when it is still the same under the lock,
// nothing has changed since and the people need not be read again.
// With `kept`, what the refresh leaves is kept there for the run's next refresh (seen_at must be
// given then).
db::Result<std::uint64_t> refresh_seen(db::Connection& c, const People& seen, RefreshMemo::Impl& memo,
                                       std::optional<std::int64_t> seen_at = std::nullopt,
                                       RefreshRun::State* kept = nullptr) {
  // The search runs on the people read before the write lock is taken, so other writers are
  // not held up by it. Under the lock the people are read again, unless nobody else has
  // written since they were read, and searched again only when they changed meanwhile; rows
  // are then written only where the outcome differs from what is stored, so a refresh that
  // finds what the last one found writes nothing.
  auto pairs = find_pairs(seen);

  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  db::Result<People> people = seen;
  std::optional<std::int64_t> now_at;
  if (seen_at) {
    auto v = others_commits(c);
    if (!v) return std::unexpected(std::move(v.error()));
    now_at = *v;
  }
  if (!seen_at || *now_at != *seen_at) {
    people = memo.read(c);
    if (!people) return std::unexpected(std::move(people.error()));
    if (!same_people(*people, seen)) pairs = find_pairs(*people);
  }
  const auto uuid = [&people](std::uint32_t k) -> const std::string& { return (*people)[k]->person.uuid; };
  if (kept) kept->clear();

  // Made with the first stored row: a table with none needs no index of the people.
  std::unordered_map<std::string_view, std::uint32_t> places;
  std::unordered_map<std::uint64_t, StoredCandidate> stored;
  stored.reserve(pairs.size());
  // Pending rows naming someone who is not among the people read (merged, or gone): never
  // found, so they go stale.
  std::vector<std::pair<std::string, std::string>> stale;
  auto scanned = db::for_each_merge_candidate_row(c, [&](const db::MergeCandidateRowView& row) {
    if (places.empty() && !people->empty()) {
      places.reserve(people->size());
      for (std::uint32_t k = 0; k < people->size(); ++k) places.emplace(uuid(k), k);
    }
    auto a = places.find(row.person_a_uuid);
    auto b = places.find(row.person_b_uuid);
    if (a == places.end() || b == places.end()) {
      if (stored_status(row.status) == StoredStatus::pending) stale.emplace_back(row.person_a_uuid, row.person_b_uuid);
      return;
    }
    stored.insert_or_assign(place_key(a->second, b->second), stored_candidate(row));
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));

  // The pending count after the commit is known here: every pair found ends pending unless
  // its row is merged, or dismissed with the same fingerprint; every other row of two
  // unmerged people is not pending once the pairs not found have gone stale. Counting the
  // table again after the commit would read all of it once more.
  std::vector<const FoundPair*> writes;
  std::uint64_t pending = 0;
  for (const auto& p : pairs) {
    auto it = stored.find(place_key(p.a, p.b));
    if (it == stored.end()) {
      writes.push_back(&p);
      ++pending;
      continue;
    }
    auto& row = it->second;
    row.found = true;
    if (upsert_changes_row(row, p.evidence, p.fingerprint)) writes.push_back(&p);
    const bool stays_decided = row.status == StoredStatus::merged ||
                               (row.status == StoredStatus::dismissed && row.fingerprint == p.fingerprint);
    if (!stays_decided) ++pending;
  }
  for (const auto& [key, row] : stored) {
    if (row.found || row.status != StoredStatus::pending) continue;
    stale.emplace_back(uuid(static_cast<std::uint32_t>(key >> 32)),
                       uuid(static_cast<std::uint32_t>(key & 0xffffffffU)));
  }

  auto make_stale = c.prepare(
      "UPDATE person_merge_candidates SET status = 'stale'"
      " WHERE person_a_uuid = ?1 AND person_b_uuid = ?2 AND status = 'pending'");
  if (!make_stale) return std::unexpected(std::move(make_stale.error()));
  for (const auto& [a, b] : stale) {
    make_stale->reset();
    if (auto r = make_stale->bind_all(a, b); !r) return std::unexpected(std::move(r.error()));
    if (auto r = make_stale->run(); !r) return std::unexpected(std::move(r.error()));
  }
  make_stale->reset();

  const auto run_id = run_identifier();
  auto upsert = c.prepare(kUpsertCandidate);
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  for (const auto* p : writes) {
    upsert->reset();
    if (auto r = upsert->bind_all(uuid(p->a), uuid(p->b), merge_evidence_text(p->evidence),
                                  std::string_view(p->fingerprint.data(), p->fingerprint.size()), run_id);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = upsert->run(); !r) return std::unexpected(std::move(r.error()));
  }
  upsert->reset();

  if (kept) {
    kept->read_in_full = *people;
    kept->pending = pending;
    kept->version = *now_at;
  }
  if (auto r = tx->commit(); !r) {
    if (kept) kept->clear();
    return std::unexpected(std::move(r.error()));
  }
  if (kept) kept->valid = true;
  return pending;
}

// Runs one refresh of the memo's run, and forgets whatever it did not read.
template <class F>
db::Result<std::uint64_t> memo_round(RefreshMemo::Impl& memo, F&& refresh) {
  memo.start_round();
  auto counted = refresh();
  memo.forget_older();
  return counted;
}

}  // namespace

db::Result<std::uint64_t> RefreshRun::State::refresh_all(db::Connection& c) {
  clear();
  ++full_reads;
  auto& m = memo.impl();
  return memo_round(m, [&]() -> db::Result<std::uint64_t> {
    auto before = others_commits(c);
    if (!before) return std::unexpected(std::move(before.error()));
    auto seen = m.read(c);
    if (!seen) return std::unexpected(std::move(seen.error()));
    return refresh_seen(c, *seen, m, *before, this);
  });
}

// None, with nothing written, when another connection has committed since the run's last
// refresh: what the run keeps may then be out of date anywhere.
db::Result<std::optional<std::uint64_t>> RefreshRun::State::refresh_written(db::Connection& c,
                                                                            std::span<const std::string> written) {
  // A commit seen before the lock is taken needs no lock to tell. The index of the people is
  // made before the lock too, so other writers do not wait for it; the stored rows are read
  // under it, once nobody else is seen to have committed, as a full refresh reads them there.
  auto seen_at = others_commits(c);
  if (!seen_at) return std::unexpected(std::move(seen_at.error()));
  if (*seen_at != version) return std::optional<std::uint64_t>{};
  if (!built) build_index();
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto now_at = others_commits(c);
  if (!now_at) return std::unexpected(std::move(now_at.error()));
  if (*now_at != version) return std::optional<std::uint64_t>{};
  if (!built) {
    if (auto r = build_rows(c); !r) return std::unexpected(std::move(r.error()));
  }

  // The rows written, as stored now: a person that changed in a column the search reads leaves
  // the index as it was and enters it as it is (or not at all, when merged or gone).
  struct Change {
    const KnownPerson* before = nullptr;
    const KnownPerson* now = nullptr;
  };
  std::vector<Change> changes;
  std::vector<std::string_view> changed_uuids;
  {
    auto st = c.prepare_cached(std::string("SELECT ") + kRefreshColumns +
                               ", rowid FROM individuals WHERE uuid = ?1 AND merged_into_uuid IS NULL");
    if (!st) return std::unexpected(std::move(st.error()));
    auto& m = memo.impl();
    db::ColumnCache columns;
    std::unordered_map<std::string_view, bool> looked_at;
    for (const auto& u : written) {
      if (!looked_at.emplace(u, true).second) continue;
      const KnownPerson* now = nullptr;
      (*st)->reset();
      if (auto r = (*st)->bind(1, std::string_view(u)); !r) return std::unexpected(std::move(r.error()));
      auto walked = db::for_each_row_image(**st, [&](std::string_view image, const db::Statement& row) -> db::Result<void> {
        auto k = m.find_or_know(image, row, columns);
        if (!k) return std::unexpected(std::move(k.error()));
        now = *k;
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      auto it = people.find(u);
      const KnownPerson* before = it == people.end() ? nullptr : it->second;
      if (before == now || (before && now && same_for_refresh(before->person, now->person))) continue;
      changes.push_back(Change{before, now});
      changed_uuids.push_back(u);
    }
  }
  if (changes.empty()) {
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
    return std::optional<std::uint64_t>(pending);
  }
  for (const auto& ch : changes) {
    if (!ch.before) continue;
    index.remove(ch.before);
    people.erase(ch.before->person.uuid);
  }
  for (const auto& ch : changes) {
    if (!ch.now) continue;
    index.add(ch.now);
    people.emplace(ch.now->person.uuid, ch.now);
  }

  // The pairs of the changed people now, against everyone kept.
  struct Found {
    const KnownPerson* a = nullptr;
    const KnownPerson* b = nullptr;
    MergeEvidence evidence = MergeEvidence::plain_tc_exact;
    EvidenceFingerprint fingerprint{};
  };
  std::unordered_map<PairKey, Found, PairKeyHash> found;
  std::vector<const KnownPerson*> partners;
  for (const auto& ch : changes) {
    if (!ch.now) continue;
    partners.clear();
    index.partners(ch.now, partners);
    for (const auto* o : partners) {
      if (o == ch.now) continue;
      const auto& pi = ch.now->prepared;
      const auto& pj = o->prepared;
      if (!zuv_and_local(pi, pj) && !(pi.valid_plain_tc && pj.valid_plain_tc)) continue;
      const bool swap = uuid_before(o->person.uuid, ch.now->person.uuid);
      const KnownPerson* a = swap ? o : ch.now;
      const KnownPerson* b = swap ? ch.now : o;
      PairKey key(a->person.uuid, b->person.uuid);
      if (found.contains(key)) continue;
      auto evidence = classify_prepared(pi, pj);
      if (!evidence) continue;
      found.emplace(std::move(key), Found{a, b, *evidence, evidence_fingerprint_chars(a->person, b->person, *evidence)});
    }
  }

  // Every stored row of a changed person and every pair found: the rows whose outcome may
  // differ from what the last refresh left. No other row can, since both its people are as
  // the last refresh read them.
  // The pairs found come first, in the order a full refresh meets them (by their people's places
  // in the table), so new rows are added in the order it adds them.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, PairKey>> affected;
  for (const auto& [key, f] : found) {
    affected.emplace_back(std::minmax(f.a->rowid, f.b->rowid), key);
  }
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  for (auto u : changed_uuids) {
    if (auto it = rows_of.find(u); it != rows_of.end()) {
      for (const auto* key : it->second) {
        if (!found.contains(*key)) affected.emplace_back(std::pair(kLast, kLast), *key);
      }
    }
  }
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());

  std::optional<std::string> run;
  auto count = static_cast<std::int64_t>(pending);
  for (const auto& [place, key] : affected) {
    auto row = rows.find(key);
    auto f = found.find(key);
    if (f != found.end()) {
      const StoredCandidate* before = row == rows.end() ? nullptr : &row->second;
      const auto& p = f->second;
      auto after = after_upsert(before, p.evidence, p.fingerprint);
      count += (after.status == StoredStatus::pending ? 1 : 0) -
               (before && before->status == StoredStatus::pending ? 1 : 0);
      if (!before || upsert_changes_row(*before, p.evidence, p.fingerprint)) {
        if (!run) run = run_identifier();
        auto upsert = c.prepare_cached(kUpsertCandidate);
        if (!upsert) return std::unexpected(std::move(upsert.error()));
        const db::ResetOnExit reset{**upsert};
        if (auto r = (*upsert)->bind_all(key.first, key.second, merge_evidence_text(p.evidence),
                                         std::string_view(p.fingerprint.data(), p.fingerprint.size()), *run);
            !r) {
          return std::unexpected(std::move(r.error()));
        }
        if (auto r = (*upsert)->run(); !r) return std::unexpected(std::move(r.error()));
      }
      keep_row(key, after);
    } else if (row != rows.end() && row->second.status == StoredStatus::pending) {
      auto make_stale = c.prepare_cached(
          "UPDATE person_merge_candidates SET status = 'stale'"
          " WHERE person_a_uuid = ?1 AND person_b_uuid = ?2 AND status = 'pending'");
      if (!make_stale) return std::unexpected(std::move(make_stale.error()));
      const db::ResetOnExit reset{**make_stale};
      if (auto r = (*make_stale)->bind_all(key.first, key.second); !r) return std::unexpected(std::move(r.error()));
      if (auto r = (*make_stale)->run(); !r) return std::unexpected(std::move(r.error()));
      row->second.status = StoredStatus::stale;
      --count;
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  pending = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
  return std::optional<std::uint64_t>(pending);
}

RefreshRun::RefreshRun() : state_(std::make_unique<State>()) {}
RefreshRun::~RefreshRun() = default;

db::Result<db::Connection*> RefreshRun::connection(db::Pool& pool) {
  if (!conn_) {
    auto taken = pool.acquire();
    if (!taken) return std::unexpected(std::move(taken.error()));
    conn_.emplace(std::move(*taken));
  }
  return &**conn_;
}

db::Result<std::uint64_t> RefreshRun::refresh_after(std::span<const std::string> written) {
  if (!conn_) return std::unexpected(std::string("refresh run: no page was written on its connection"));
  auto& c = **conn_;
  auto& s = *state_;
  if (s.valid) {
    auto done = s.refresh_written(c, written);
    if (!done) {
      // What it changed of the index and the rows was not committed.
      s.clear();
      return std::unexpected(std::move(done.error()));
    }
    if (*done) return **done;
  }
  return s.refresh_all(c);
}

std::size_t RefreshRun::full_reads() const { return state_->full_reads; }

db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool) {
  RefreshMemo memo;
  return refresh_merge_candidates(pool, memo);
}

db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool, RefreshMemo& memo) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto& m = memo.impl();
  return memo_round(m, [&]() -> db::Result<std::uint64_t> {
    auto before = others_commits(**conn);
    if (!before) return std::unexpected(std::move(before.error()));
    auto seen = m.read(**conn);
    if (!seen) return std::unexpected(std::move(seen.error()));
    return refresh_seen(**conn, *seen, m, *before);
  });
}

db::Result<std::uint64_t> refresh_merge_candidates(db::Connection& c, std::vector<MergePerson> seen) {
  std::vector<std::unique_ptr<KnownPerson>> known;
  People view;
  known.reserve(seen.size());
  for (auto& p : seen) view.push_back(known.emplace_back(know(std::move(p))).get());
  RefreshMemo memo;
  return memo_round(memo.impl(), [&] { return refresh_seen(c, view, memo.impl()); });
}

db::Result<std::uint64_t> count_pending_merge_candidates(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return count_pending_merge_candidates(**conn);
}

db::Result<std::uint64_t> count_pending_merge_candidates(db::Connection& conn) {
  auto n = conn.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM person_merge_candidates c "
      "JOIN individuals a ON a.uuid = c.person_a_uuid "
      "JOIN individuals b ON b.uuid = c.person_b_uuid "
      "WHERE c.status = 'pending' AND a.merged_into_uuid IS NULL AND b.merged_into_uuid IS NULL");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n->value_or(0), 0));
}

db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return list_pending_merge_candidates(**conn);
}

db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Connection& conn) {
  auto people = load_unmerged_merge_people(conn);
  if (!people) return std::unexpected(std::move(people.error()));
  std::unordered_map<std::string, const MergePerson*> by_uuid;
  for (const auto& p : *people) by_uuid.emplace(p.uuid, &p);

  std::vector<MergeCandidate> out;
  auto walked = conn.for_each(
      "SELECT person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status, detected_at, decided_at\n"
      "FROM person_merge_candidates WHERE status = 'pending'\n"
      "ORDER BY CASE evidence WHEN 'plain_tc_exact' THEN 0 WHEN 'masked_tc_and_name' THEN 1\n"
      "  WHEN 'masked_name_only' THEN 2 ELSE 3 END, detected_at",
      [&](const db::Statement& row) -> db::Result<void> {
        db::RowReader r(row);
        auto a = r.get<std::string>("person_a_uuid");
        auto b = r.get<std::string>("person_b_uuid");
        auto evidence = r.get<std::string>("evidence");
        auto fingerprint = r.get<std::string>("evidence_fingerprint");
        auto detected = r.get<std::string>("detected_at");
        auto decided = r.get<std::optional<std::string>>("decided_at");
        if (!a) return std::unexpected(a.error());
        if (!b) return std::unexpected(b.error());
        if (!evidence) return std::unexpected(evidence.error());
        if (!fingerprint) return std::unexpected(fingerprint.error());
        if (!detected) return std::unexpected(detected.error());
        if (!decided) return std::unexpected(decided.error());
        auto pa = by_uuid.find(*a);
        auto pb = by_uuid.find(*b);
        if (pa == by_uuid.end() || pb == by_uuid.end()) return {};
        auto kind = parse_merge_evidence(*evidence);
        if (!kind) return std::unexpected(kind.error());
        MergeCandidate c;
        c.person_a = merge_candidate_person_view(*pa->second);
        c.person_b = merge_candidate_person_view(*pb->second);
        c.evidence = std::move(*evidence);
        c.evidence_fingerprint = std::move(*fingerprint);
        c.status = MergeCandidateStatus::pending;
        c.detected_at = util::UtcStamp::read(std::move(*detected));
        c.decided_at = std::move(*decided);
        c.merge_allowed = *kind != MergeEvidence::role_conflict;
        out.push_back(std::move(c));
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace quorel::merge
