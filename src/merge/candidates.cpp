#include "merge/candidates.hpp"

#include "db/queries/merge_candidates.hpp"
#include "db/queries/row.hpp"
#include "util/person_text.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace quorel::merge {

namespace {

std::string select_unmerged_sql() {
  return std::string("SELECT ") + kMergePersonColumns + " FROM individuals WHERE merged_into_uuid IS NULL";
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
std::vector<FoundPair> find_pairs(const std::vector<MergePerson>& people) {
  std::vector<PreparedMergePerson> prepared;
  prepared.reserve(people.size());
  for (const auto& p : people) prepared.push_back(prepare_merge_person(p));

  std::unordered_map<std::string, std::vector<std::uint32_t>> number_keys;
  std::unordered_map<std::string, std::vector<std::uint32_t>> name_keys;
  std::unordered_map<CharKey, std::vector<std::uint32_t>, CharKeyHash> local_chars;
  std::vector<std::uint32_t> masked_zuv;
  for (std::uint32_t i = 0; i < prepared.size(); ++i) {
    const auto& p = prepared[i];
    if (p.valid_plain_tc) number_keys[*p.valid_plain_tc].push_back(i);
    if (p.source == Source::zuv) {
      if (p.zuv_plain_name) {
        name_keys[name_key(p.role, *p.zuv_plain_name)].push_back(i);
      } else if (p.zuv_masked_known > 0) {
        masked_zuv.push_back(i);
      }
    } else if (p.source == Source::local && !p.local_name.empty()) {
      name_keys[name_key(p.role, p.local_name)].push_back(i);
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
      if (prepared[members[x]].source == Source::zuv) {
        for (std::size_t y = x + 1; y < members.size(); ++y) {
          if (prepared[members[y]].source != Source::zuv) add(members[x], members[y]);
        }
      } else {
        for (std::size_t y = x + 1; y < members.size(); ++y) add(members[x], members[y]);
      }
    }
  }
  for (const auto& [key, members] : name_keys) {
    for (auto z : members) {
      if (prepared[z].source != Source::zuv) continue;
      for (auto l : members) {
        if (prepared[l].source == Source::local) add(z, l);
      }
    }
  }
  std::vector<const std::vector<std::uint32_t>*> lists;
  std::vector<std::uint32_t> common;
  std::vector<std::uint32_t> next;
  for (auto z : masked_zuv) {
    const auto& p = prepared[z];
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
    if (!zuv_and_local(prepared[i], prepared[j]) &&
        !(prepared[i].valid_plain_tc && prepared[j].valid_plain_tc)) {
      continue;
    }
    auto evidence = classify_prepared(prepared[i], prepared[j]);
    if (!evidence) continue;
    const bool swap = uuid_before(people[j].uuid, people[i].uuid);
    const std::uint32_t a = swap ? j : i;
    const std::uint32_t b = swap ? i : j;
    pairs.push_back(FoundPair{a, b, *evidence, evidence_fingerprint_chars(people[a], people[b], *evidence)});
  }
  return pairs;
}

}  // namespace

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
  std::vector<DetectedPair> out;
  for (const auto& p : find_pairs(people)) {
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

// Whether the upsert below would change the stored row in more than its run identifier: a
// merged row and a dismissed one with the same fingerprint only take the new evidence, a pending
// row found again stays as it is, a stale one comes back pending.
bool upsert_changes_row(const StoredCandidate& stored, const FoundPair& found) {
  if (stored.evidence != found.evidence || stored.fingerprint != found.fingerprint) return true;
  if (stored.status == StoredStatus::merged || stored.status == StoredStatus::dismissed) return false;
  return stored.status != StoredStatus::pending || stored.decided;
}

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

db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto seen = load_unmerged_merge_people(**conn);
  if (!seen) return std::unexpected(std::move(seen.error()));
  return refresh_merge_candidates(**conn, std::move(*seen));
}

db::Result<std::uint64_t> refresh_merge_candidates(db::Connection& c, std::vector<MergePerson> seen) {
  // The search runs on the people read before the write lock is taken, so other writers are
  // not held up by it. Under the lock the people are read again and searched again only when
  // they changed meanwhile; rows are then written only where the outcome differs from what is
  // stored, so a refresh that finds what the last one found writes nothing.
  auto pairs = find_pairs(seen);

  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto people = load_unmerged_merge_people(c);
  if (!people) return std::unexpected(std::move(people.error()));
  if (*people != seen) pairs = find_pairs(*people);
  seen.clear();

  std::unordered_map<std::string_view, std::uint32_t> places;
  places.reserve(people->size());
  for (std::uint32_t k = 0; k < people->size(); ++k) places.emplace((*people)[k].uuid, k);
  std::unordered_map<std::uint64_t, StoredCandidate> stored;
  stored.reserve(pairs.size());
  // Pending rows naming someone who is not among the people read (merged, or gone): never
  // found, so they go stale.
  std::vector<std::pair<std::string, std::string>> stale;
  auto scanned = db::for_each_merge_candidate_row(c, [&](const db::MergeCandidateRowView& row) {
    const auto status = stored_status(row.status);
    auto a = places.find(row.person_a_uuid);
    auto b = places.find(row.person_b_uuid);
    if (a == places.end() || b == places.end()) {
      if (status == StoredStatus::pending) stale.emplace_back(row.person_a_uuid, row.person_b_uuid);
      return;
    }
    StoredCandidate s;
    if (auto kind = parse_merge_evidence(row.evidence)) s.evidence = *kind;
    if (row.evidence_fingerprint.size() == EvidenceFingerprint().size()) {
      EvidenceFingerprint fp;
      std::copy(row.evidence_fingerprint.begin(), row.evidence_fingerprint.end(), fp.begin());
      s.fingerprint = fp;
    }
    s.status = status;
    s.decided = row.decided;
    stored.insert_or_assign(place_key(a->second, b->second), s);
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
    if (upsert_changes_row(row, p)) writes.push_back(&p);
    const bool stays_decided = row.status == StoredStatus::merged ||
                               (row.status == StoredStatus::dismissed && row.fingerprint == p.fingerprint);
    if (!stays_decided) ++pending;
  }
  for (const auto& [key, row] : stored) {
    if (row.found || row.status != StoredStatus::pending) continue;
    stale.emplace_back((*people)[key >> 32].uuid, (*people)[key & 0xffffffffU].uuid);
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

  const auto run = run_identifier();
  auto upsert = c.prepare(kUpsertCandidate);
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  for (const auto* p : writes) {
    upsert->reset();
    if (auto r = upsert->bind_all((*people)[p->a].uuid, (*people)[p->b].uuid, merge_evidence_text(p->evidence),
                                  std::string_view(p->fingerprint.data(), p->fingerprint.size()), run);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = upsert->run(); !r) return std::unexpected(std::move(r.error()));
  }
  upsert->reset();
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return pending;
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
        c.detected_at = std::move(*detected);
        c.decided_at = std::move(*decided);
        c.merge_allowed = *kind != MergeEvidence::role_conflict;
        out.push_back(std::move(c));
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

}  // namespace quorel::merge
