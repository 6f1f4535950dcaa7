#include "merge/candidates.hpp"

#include "db/queries/row.hpp"
#include "util/person_text.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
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

void append_key_text(std::string& key, const std::u32string& chars) {
  for (char32_t c : chars) {
    key.append(reinterpret_cast<const char*>(&c), sizeof c);
  }
}

std::string role_key(char tag, const std::optional<std::int32_t>& role) {
  std::string key(1, tag);
  key += role ? std::to_string(*role) : std::string("-");
  key.push_back('|');
  return key;
}

using Source = PreparedMergePerson::Source;

bool zuv_and_local(const PreparedMergePerson& a, const PreparedMergePerson& b) {
  return (a.source == Source::zuv && b.source == Source::local) || (a.source == Source::local && b.source == Source::zuv);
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
  std::vector<PreparedMergePerson> prepared;
  prepared.reserve(people.size());
  for (const auto& p : people) prepared.push_back(prepare_merge_person(p));

  // Every pair that can classify shares one of these keys: equal valid clear numbers (any two
  // sources); otherwise a Zuv and a local person of the same role whose names agree: equal
  // normalised clear names, or a masked name whose every known character the local name has at
  // the same place (so the local is found under the rarest of those characters).
  std::unordered_map<std::string, std::vector<std::uint32_t>> number_keys;
  std::unordered_map<std::string, std::vector<std::uint32_t>> name_keys;
  std::unordered_map<std::string, std::vector<std::uint32_t>> local_chars;
  auto char_key = [](const std::optional<std::int32_t>& role, std::size_t length, std::size_t pos, char32_t c) {
    auto key = role_key('m', role);
    key += std::to_string(length);
    key.push_back('|');
    key += std::to_string(pos);
    key.push_back('|');
    key.append(reinterpret_cast<const char*>(&c), sizeof c);
    return key;
  };
  std::vector<std::uint32_t> masked_zuv;
  for (std::uint32_t i = 0; i < prepared.size(); ++i) {
    const auto& p = prepared[i];
    if (p.valid_plain_tc) number_keys["t" + *p.valid_plain_tc].push_back(i);
    if (p.source == Source::zuv) {
      if (p.zuv_plain_name) {
        auto key = role_key('p', p.role);
        append_key_text(key, *p.zuv_plain_name);
        name_keys[key].push_back(i);
      } else if (p.zuv_masked_known > 0) {
        masked_zuv.push_back(i);
      }
    } else if (p.source == Source::local && !p.local_name.empty()) {
      auto key = role_key('p', p.role);
      append_key_text(key, p.local_name);
      name_keys[key].push_back(i);
      // One key per character: a name above the cap (stored before names had one) would make
      // the index as large as the name, so it is found by its whole text only.
      if (p.local_name.size() <= util::kPersonNameMaxChars) {
        for (std::size_t pos = 0; pos < p.local_name.size(); ++pos) {
          local_chars[char_key(p.role, p.local_name.size(), pos, p.local_name[pos])].push_back(i);
        }
      }
    }
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> indexes;
  for (const auto& [key, members] : number_keys) {
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) indexes.emplace_back(members[x], members[y]);
    }
  }
  for (const auto& [key, members] : name_keys) {
    std::vector<std::uint32_t> zuv;
    std::vector<std::uint32_t> local;
    for (auto m : members) (prepared[m].source == Source::zuv ? zuv : local).push_back(m);
    for (auto z : zuv) {
      for (auto l : local) indexes.emplace_back(std::min(z, l), std::max(z, l));
    }
  }
  for (auto z : masked_zuv) {
    const auto& name = prepared[z].zuv_masked_name;
    if (name.size() > util::kPersonNameMaxChars) continue;  // no indexed local name is that long
    const std::vector<std::uint32_t>* rarest = nullptr;
    bool impossible = false;
    for (std::size_t pos = 0; pos < name.size() && !impossible; ++pos) {
      if (name[pos] == U'*') continue;
      auto it = local_chars.find(char_key(prepared[z].role, name.size(), pos, name[pos]));
      if (it == local_chars.end()) {
        impossible = true;
      } else if (!rarest || it->second.size() < rarest->size()) {
        rarest = &it->second;
      }
    }
    if (impossible || !rarest) continue;
    for (auto l : *rarest) indexes.emplace_back(std::min(z, l), std::max(z, l));
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

  std::vector<DetectedPair> pairs;
  for (const auto& [i, j] : indexes) {
    if (!zuv_and_local(prepared[i], prepared[j]) &&
        !(prepared[i].valid_plain_tc && prepared[j].valid_plain_tc)) {
      continue;
    }
    auto evidence = classify_prepared(prepared[i], prepared[j]);
    if (!evidence) continue;
    auto [a, b] = order_pair_by_uuid(people[i], people[j]);
    pairs.push_back(DetectedPair{a.uuid, b.uuid, *evidence, merge_evidence_fingerprint(a, b, *evidence)});
  }
  return pairs;
}

db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool) {
  {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto tx = db::Transaction::immediate(**conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto& c = tx->connection();
    auto people = load_unmerged_merge_people(c);
    if (!people) return std::unexpected(std::move(people.error()));
    const auto run = run_identifier();
    const auto pairs = collect_candidate_pairs(*people);
    if (auto r = c.execute("UPDATE person_merge_candidates SET status = 'stale' WHERE status = 'pending'"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto upsert = c.prepare(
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
        "  last_seen_sync_run = excluded.last_seen_sync_run");
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    for (const auto& p : pairs) {
      upsert->reset();
      upsert->clear_bindings();
      if (auto b = upsert->bind_all(p.person_a_uuid, p.person_b_uuid, std::string(merge_evidence_text(p.evidence)),
                                    p.fingerprint, run);
          !b) {
        return std::unexpected(std::move(b.error()));
      }
      if (auto r = upsert->run(); !r) return std::unexpected(std::move(r.error()));
    }
    upsert->reset();
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  }
  return count_pending_merge_candidates(pool);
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
