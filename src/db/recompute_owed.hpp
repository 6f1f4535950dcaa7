// Days whose stored computation is owed once more. The conversion of the stored times to +03:00
// (migration 8) moves the readings an older program filed under the previous date (those of
// 00:00 to 03:00 Turkish time, which it stored in UTC) to their own date: the day they join was
// computed without them and the day they leave with them. Those dates are written into the file
// before the conversion runs, so a start cut off after it still owes them; each is settled once the
// day has been computed and stored again.
// The rewrite of the stored times into their one form (migration 9) makes the readings of other
// forms (a blank or a small "t" for the "T", no offset) seen by the day's reads, which passed
// over them: every date of a reading it rewrites is owed too.
#pragma once

#include "db/connection.hpp"
#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorel::db {

// The table of the owed dates ("%Y-%m-%d"); it exists only while one is owed.
inline constexpr std::string_view kRecomputeOwedTable = "_pending_day_recompute";

// Blocking. When `catalog` holds the +03:00 conversion and `applied` lacks it, notes every date a
// reading leaves or joins by the conversion (with the rewrite into the one form pending too: every
// date of a reading the two rewrite), in one transaction; answers how many dates the file owes
// then. The rewrite into the one form alone notes its own (rewrite_times_in_one_form).
// Nothing is written when no reading moves.
Result<std::size_t> note_days_moved_by_offset_conversion(Connection& conn, const migrations::AppliedMap& applied,
                                                         const std::vector<migrations::MigrationEntry>& catalog);

// Rewrites every stored activity and lesson time that is not in the one form and reads (the
// readings, the lessons' planned, computed and expected times, the provider links' times) into
// it, as db::stored_time_text writes it, `batch` rows at a time, each batch in its own transaction
// together with the dates it makes owed: those of a rewritten reading, as
// note_days_moved_by_offset_conversion notes them, and those of a rewritten lesson start or end.
// A cut-off run leaves the store consistent and the next one goes on where it stopped; memory
// does not grow with the store. Where the store keeps its index of such rows (migration 10) only
// those are read, so that a store in the one form costs a look at three empty indexes. Blocking;
// answers how many rows were rewritten. Long runs log their progress.
struct OneFormRewrite {
  std::size_t rows = 0;
  std::size_t owed_days = 0;
};
// Every table, or only those whose index of such rows exists (the start's cheap look).
enum class OneFormScope { all, indexed };
inline constexpr std::size_t kOneFormBatch = 32768;
Result<OneFormRewrite> rewrite_times_in_one_form(Connection& conn, std::size_t batch = kOneFormBatch,
                                                 OneFormScope scope = OneFormScope::all);

// The dates owed, ascending; none when the table is absent. A stored text that is no date is left
// out (and stays until settled by hand).
Result<std::vector<std::chrono::year_month_day>> owed_recompute_days(Connection& conn);

// The date is no longer owed; the table goes with the last one.
Result<void> settle_recompute_day(Connection& conn, std::chrono::year_month_day date);

}  // namespace quorel::db
