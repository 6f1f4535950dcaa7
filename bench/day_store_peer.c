/* The floor of storing a computed day, in plain C on SQLite's own interface: in one
 * "BEGIN IMMEDIATE" transaction, the day's plan rows as the day reads them (the plan, its lesson
 * kind, its educator and students with their names and services) in the start index's order,
 * which the index gives without a sort, each person's activities of the day from the (person,
 * time) index (which holds the time: no table row is read), then the given plan updates through
 * one prepared statement, and the commit. No engine: the updates are the ones the program
 * stored, read from a file, each run with the computation's stamp it is given.
 *
 *   day_store_peer FILE KEY DAY UPDATES
 *
 * FILE is the database, opened with the program's connection settings under KEY; DAY the date
 * (YYYY-MM-DD); UPDATES a file of one plan a line, nine tab-separated fields in the order of the
 * statement below ("\N" for NULL). The program opens the file and prepares its statements once,
 * then runs once for each line "run STAMP" on its standard input, writing STAMP as each computed
 * plan's actual_computed_at (a plan without one keeps NULL), and answers each with one line: the
 * run's time in microseconds, the number of activity rows it read, and the pages it had to read
 * into its cache (not found there). It ends at the end of its input. */
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kFields = 9, kStampField = 2, kMaxPeople = 100000 };

static const char* const kPlanSql =
    "SELECT p.id, p.start_at, p.end_at, p.actual_start_at, p.actual_end_at, p.actual_computed_at, "
    "p.actual_source, p.expected_start_at, p.shifted_by_plan_id, p.shifted_by_uuid, p.lesson_kind_id, k.name, "
    "k.camera_check, k.flexible, k.color, k.color_on_time, k.color_incomplete, k.color_absent, k.active, "
    "COALESCE(p.educator_zuv_uuid, et.uuid), "
    "COALESCE(ed.full_name_plain, ed.full_name_masked_override, ed.full_name, et.full_name_plain, "
    "et.full_name_masked_override, et.full_name, '-') AS ename, "
    "ps.id, COALESCE(ps.student_zuv_uuid, st.uuid), "
    "COALESCE(sd.full_name_plain, sd.full_name_masked_override, sd.full_name, st.full_name_plain, "
    "st.full_name_masked_override, st.full_name, '-') AS sname, "
    "ps.service_id, ps.service_note, sv.name, sv.color, sv.active, ps.return_service_mode, "
    "ps.return_service_id, rsv.name, rsv.color, rsv.active, ps.return_note "
    "FROM plans p LEFT JOIN lesson_kinds k ON k.id = p.lesson_kind_id "
    "LEFT JOIN individuals ed ON ed.uuid = p.educator_zuv_uuid "
    "LEFT JOIN individuals et ON p.educator_zuv_uuid IS NULL AND et.identity_number_plain = "
    "p.educator_identity_number AND et.merged_into_uuid IS NULL AND NOT EXISTS (SELECT 1 FROM individuals eo "
    "WHERE eo.merged_into_uuid IS NULL AND eo.identity_number_plain = et.identity_number_plain AND eo.uuid <> "
    "et.uuid) "
    "LEFT JOIN plan_students ps ON ps.plan_id = p.id LEFT JOIN individuals sd ON sd.uuid = ps.student_zuv_uuid "
    "LEFT JOIN individuals st ON ps.student_zuv_uuid IS NULL AND st.identity_number_plain = "
    "ps.student_identity_number AND st.merged_into_uuid IS NULL AND NOT EXISTS (SELECT 1 FROM individuals so "
    "WHERE so.merged_into_uuid IS NULL AND so.identity_number_plain = st.identity_number_plain AND so.uuid <> "
    "st.uuid) "
    "LEFT JOIN services sv ON sv.id = ps.service_id LEFT JOIN services rsv ON rsv.id = ps.return_service_id "
    "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~') ORDER BY p.start_at";

static const char* const kActivitySql =
    "SELECT activity_time FROM activities INDEXED BY idx_activities_individual_time "
    "WHERE individual_uuid = ?1 AND activity_time BETWEEN ?2 AND ?3";

static const char* const kUpdateSql =
    "UPDATE plans SET actual_start_at = ?1, actual_end_at = ?2, actual_computed_at = ?3, actual_source = ?4, "
    "expected_start_at = ?5, expected_end_at = ?6, shifted_by_plan_id = ?7, shifted_by_uuid = ?8 WHERE id = ?9";

/* The program's connection settings, after the key. */
static const char* const kPragmas[] = {
    "PRAGMA journal_mode = WAL",         "PRAGMA foreign_keys = ON",     "PRAGMA synchronous = NORMAL",
    "PRAGMA cache_size = -20000",        "PRAGMA temp_store = MEMORY",   "PRAGMA mmap_size = 134217728",
    "PRAGMA busy_timeout = 5000",        "PRAGMA journal_size_limit = 67108864",
    "PRAGMA wal_autocheckpoint = 200",
};

typedef struct {
  char* field[kFields]; /* NULL for "\N" */
} Update;

static void fail(sqlite3* db, const char* what) {
  fprintf(stderr, "day_store_peer: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  exit(1);
}

static void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK) fail(db, sql);
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int compare_texts(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static Update* read_updates(const char* path, size_t* count) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "day_store_peer: cannot read %s\n", path);
    exit(1);
  }
  size_t cap = 1024, n = 0;
  Update* out = malloc(cap * sizeof *out);
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    if (len && line[len - 1] == '\n') line[--len] = 0;
    if (!len) continue;
    if (n == cap) out = realloc(out, (cap *= 2) * sizeof *out);
    char* rest = line;
    for (int i = 0; i < kFields; ++i) {
      char* tab = i + 1 < kFields ? strchr(rest, '\t') : NULL;
      if (tab) *tab = 0;
      out[n].field[i] = strcmp(rest, "\\N") == 0 ? NULL : strdup(rest);
      rest = tab ? tab + 1 : rest + strlen(rest);
    }
    ++n;
  }
  fclose(f);
  *count = n;
  return out;
}

/* One run; answers the number of activity rows read. */
static long run_once(sqlite3* db, sqlite3_stmt* plans, sqlite3_stmt* acts, sqlite3_stmt* update, const char* day,
                     const char* stamp, const Update* updates, size_t n_updates) {
  static char* people[kMaxPeople];
  size_t n_people = 0;
  long rows = 0, bytes = 0;
  char from[32], to[32];
  snprintf(from, sizeof from, "%sT00:00:00+03:00", day);
  snprintf(to, sizeof to, "%sT23:59:59+03:00", day);

  exec(db, "BEGIN IMMEDIATE");
  sqlite3_bind_text(plans, 1, day, -1, SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(plans)) == SQLITE_ROW) {
    /* Each value as it is stored, as the program reads it: asking an integer for its bytes
     * would write it out as text first. */
    const int columns = sqlite3_column_count(plans);
    for (int i = 0; i < columns; ++i) {
      const int type = sqlite3_column_type(plans, i);
      if (type == SQLITE_INTEGER) {
        bytes += sqlite3_column_int64(plans, i) != 0;
      } else if (type == SQLITE_TEXT) {
        bytes += sqlite3_column_bytes(plans, i);
      }
    }
    const int person_columns[2] = {19, 22};
    for (int k = 0; k < 2; ++k) {
      const unsigned char* who = sqlite3_column_text(plans, person_columns[k]);
      if (who && n_people < kMaxPeople) people[n_people++] = strdup((const char*)who);
    }
  }
  if (rc != SQLITE_DONE) fail(db, "plans");
  sqlite3_reset(plans);

  qsort(people, n_people, sizeof *people, compare_texts);
  for (size_t i = 0; i < n_people; ++i) {
    if (i && strcmp(people[i], people[i - 1]) == 0) continue;
    sqlite3_bind_text(acts, 1, people[i], -1, SQLITE_STATIC);
    sqlite3_bind_text(acts, 2, from, -1, SQLITE_STATIC);
    sqlite3_bind_text(acts, 3, to, -1, SQLITE_STATIC);
    while ((rc = sqlite3_step(acts)) == SQLITE_ROW) {
      bytes += sqlite3_column_bytes(acts, 0);
      ++rows;
    }
    if (rc != SQLITE_DONE) fail(db, "activities");
    sqlite3_reset(acts);
  }
  for (size_t i = 0; i < n_people; ++i) free(people[i]);

  for (size_t u = 0; u < n_updates; ++u) {
    for (int i = 0; i < kFields; ++i) {
      const char* v = updates[u].field[i];
      if (!v) {
        sqlite3_bind_null(update, i + 1);
      } else if (i == kStampField) {
        sqlite3_bind_text(update, i + 1, stamp, -1, SQLITE_STATIC);
      } else if (i == 6 || i == 8) {
        sqlite3_bind_int64(update, i + 1, strtoll(v, NULL, 10));
      } else {
        sqlite3_bind_text(update, i + 1, v, -1, SQLITE_STATIC);
      }
    }
    if (sqlite3_step(update) != SQLITE_DONE) fail(db, "update");
    sqlite3_reset(update);
  }
  exec(db, "COMMIT");
  return bytes > 0 ? rows : -1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: day_store_peer FILE KEY DAY UPDATES\n");
    return 2;
  }
  const char* file = argv[1];
  const char* key = argv[2];
  const char* day = argv[3];
  size_t n_updates = 0;
  Update* updates = read_updates(argv[4], &n_updates);

  sqlite3* db = NULL;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, NULL) !=
      SQLITE_OK)
    fail(db, "open");
  char* pragma = sqlite3_mprintf("PRAGMA key = %Q", key);
  exec(db, pragma);
  sqlite3_free(pragma);
  for (size_t i = 0; i < sizeof kPragmas / sizeof *kPragmas; ++i) exec(db, kPragmas[i]);

  sqlite3_stmt *plans = NULL, *acts = NULL, *update = NULL;
  if (sqlite3_prepare_v2(db, kPlanSql, -1, &plans, NULL) != SQLITE_OK) fail(db, "prepare plans");
  if (sqlite3_prepare_v2(db, kActivitySql, -1, &acts, NULL) != SQLITE_OK) fail(db, "prepare activities");
  if (sqlite3_prepare_v2(db, kUpdateSql, -1, &update, NULL) != SQLITE_OK) fail(db, "prepare update");

  char command[128];
  int status = 0;
  while (fgets(command, sizeof command, stdin)) {
    size_t len = strlen(command);
    if (len && command[len - 1] == '\n') command[--len] = 0;
    if (strncmp(command, "run ", 4) != 0 || len == 4) {
      fprintf(stderr, "day_store_peer: unknown command %s\n", command);
      status = 2;
      break;
    }
    const char* stamp = command + 4;
    int misses = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    const double t0 = now_us();
    const long rows = run_once(db, plans, acts, update, day, stamp, updates, n_updates);
    const double us = now_us() - t0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    if (rows < 0) {
      status = 1;
      break;
    }
    printf("%.0f %ld %d\n", us, rows, misses);
    fflush(stdout);
  }

  sqlite3_finalize(plans);
  sqlite3_finalize(acts);
  sqlite3_finalize(update);
  sqlite3_close(db);
  for (size_t u = 0; u < n_updates; ++u)
    for (int i = 0; i < kFields; ++i) free(updates[u].field[i]);
  free(updates);
  return status;
}
