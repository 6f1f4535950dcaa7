// Each script is the text of one file of the form NNN_<slug>.sql. Released scripts are frozen:
// only their comments and white space may change (the stored checksum ignores both).
#include "db/migrations/scripts.hpp"

namespace quorel::db::migrations::scripts {

const std::string_view v001_initial_schema = R"sql(-- 001_initial_schema.sql
-- Baseline of the local database (frozen 2026-09-01).
--
-- Rules of the migration catalog:
--   * A released migration is never edited in place, apart from its comments and white space,
--     which its checksum ignores. Every schema change is a new file NNN_<slug>.sql with the
--     next version number, appended at the end of the catalog.
--   * The statements of this file that begin with "INSERT OR IGNORE" are its seeds. They are
--     run again, alone, when an older unversioned database is adopted or repaired, so each
--     must stay harmless when its rows already exist.
--
-- Some columns point to another table or admit only a few values but carry no FOREIGN KEY or
-- CHECK clause: the schema repair adds missing columns with ALTER TABLE ADD COLUMN, which
-- cannot carry such clauses in every case, so the services check those columns instead.

-- Login of the Zuv server (singleton).
CREATE TABLE credentials (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    server_url TEXT NOT NULL,
    username TEXT NOT NULL,
    password_cipher BLOB NOT NULL,
    password_nonce BLOB NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- People, mirrored from the Zuv server or created locally.
CREATE TABLE individuals (
    uuid TEXT PRIMARY KEY,
    full_name TEXT NOT NULL,
    full_name_plain TEXT,
    full_name_masked_override TEXT,
    identity_number TEXT,
    identity_number_plain TEXT,
    identity_number_masked_override TEXT,
    individual_type INTEGER,
    source TEXT NOT NULL DEFAULT 'zuv',
    deleted_at TEXT,
    merged_into_uuid TEXT,
    merged_at TEXT,
    visible_weekdays INTEGER NOT NULL DEFAULT 127,
    show_in_planning INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER,
    -- no foreign key: deleting a lesson kind clears this column in the same transaction
    default_lesson_kind_id INTEGER,
    fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    plain_updated_at TEXT
);
CREATE INDEX idx_individuals_tc_plain ON individuals(identity_number_plain);
CREATE INDEX idx_individuals_type ON individuals(individual_type);
CREATE INDEX idx_individuals_source ON individuals(source);
CREATE INDEX idx_individuals_deleted_at ON individuals(deleted_at);
CREATE INDEX idx_individuals_merged_into_uuid ON individuals(merged_into_uuid);

-- Standing suggestions that two identities are one person; no foreign keys: a person's
-- candidates are deleted explicitly with the person.
CREATE TABLE person_merge_candidates (
    person_a_uuid TEXT NOT NULL,
    person_b_uuid TEXT NOT NULL,
    evidence TEXT NOT NULL,
    evidence_fingerprint TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','dismissed','merged','stale')),
    detected_at TEXT NOT NULL DEFAULT (datetime('now')),
    decided_at TEXT,
    last_seen_sync_run TEXT,
    surfaced_at TEXT,
    PRIMARY KEY (person_a_uuid, person_b_uuid),
    CHECK (person_a_uuid < person_b_uuid)
);
CREATE INDEX idx_person_merge_candidates_status ON person_merge_candidates(status);

-- Lineage of merges; holds no personal data.
CREATE TABLE person_merge_history (
    id TEXT PRIMARY KEY,
    source_uuid TEXT NOT NULL,
    target_uuid TEXT NOT NULL,
    merged_at TEXT NOT NULL DEFAULT (datetime('now')),
    migrated_counts_json TEXT NOT NULL DEFAULT '{}',
    choices_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX idx_person_merge_history_source ON person_merge_history(source_uuid);
CREATE INDEX idx_person_merge_history_target ON person_merge_history(target_uuid);

-- Entry and exit events of the camera attendance.
CREATE TABLE activities (
    uuid TEXT PRIMARY KEY,
    individual_uuid TEXT NOT NULL REFERENCES individuals(uuid),
    activity_type TEXT NOT NULL CHECK (activity_type IN ('entry','exit')),
    activity_time TEXT NOT NULL,
    is_matched_manually INTEGER NOT NULL DEFAULT 0,
    manual_match_time TEXT,
    manual_match_similarity_score REAL,
    roi_url TEXT,
    server_created_at TEXT NOT NULL,
    server_updated_at TEXT NOT NULL,
    local_inserted_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_activities_time ON activities(activity_time DESC);
CREATE INDEX idx_activities_individual ON activities(individual_uuid);
CREATE INDEX idx_activities_individual_time ON activities(individual_uuid, activity_time);
CREATE INDEX idx_activities_type ON activities(activity_type);
CREATE INDEX idx_activities_non_manual ON activities(uuid) WHERE is_matched_manually = 0;

-- Kinds of lesson; kind 1 is the fallback. No foreign key from plans or people.
CREATE TABLE lesson_kinds (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    camera_check INTEGER NOT NULL DEFAULT 1,
    flexible INTEGER NOT NULL DEFAULT 0,
    color TEXT,
    color_on_time TEXT,
    color_incomplete TEXT,
    color_absent TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    break_minutes INTEGER NOT NULL DEFAULT 10,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO lesson_kinds (id, name, camera_check, flexible, color, break_minutes, is_builtin, sort_order) VALUES
    (1, 'BKDS', 1, 0, NULL, 10, 1, 0),
    (2, 'Evde Eğitim', 0, 0, 'amber', 60, 1, 1),
    (3, 'Polis Vakfı', 0, 0, 'sky', 60, 1, 2),
    (4, 'Özel', 0, 1, 'violet', 10, 1, 3);

-- One educator in one time slot.
CREATE TABLE plans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL DEFAULT 'manual',
    source_key TEXT,
    start_at TEXT NOT NULL,
    end_at TEXT NOT NULL,
    actual_start_at TEXT,
    actual_end_at TEXT,
    actual_computed_at TEXT,
    actual_source TEXT CHECK (actual_source IS NULL OR actual_source IN ('computed', 'auto_early_exit_recovery', 'auto_early_entry_start', 'assumed')),
    expected_start_at TEXT,
    expected_end_at TEXT,
    shifted_by_plan_id INTEGER,
    shifted_by_uuid TEXT,
    educator_zuv_uuid TEXT,
    educator_identity_number TEXT,
    educator_external_id TEXT,
    raw_payload TEXT,
    lesson_kind_id INTEGER NOT NULL DEFAULT 1,
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (source, source_key),
    FOREIGN KEY (educator_zuv_uuid) REFERENCES individuals(uuid)
);
CREATE INDEX idx_plans_start_at ON plans(start_at);
CREATE INDEX idx_plans_educator_zuv ON plans(educator_zuv_uuid);
CREATE INDEX idx_plans_educator_tc ON plans(educator_identity_number);
CREATE INDEX idx_plans_educator_start ON plans(educator_zuv_uuid, start_at);

-- The students of a plan.
CREATE TABLE plan_students (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_id INTEGER NOT NULL REFERENCES plans(id) ON DELETE CASCADE,
    student_zuv_uuid TEXT REFERENCES individuals(uuid),
    student_identity_number TEXT,
    student_external_id TEXT
);
CREATE INDEX idx_plan_students_plan ON plan_students(plan_id);
CREATE INDEX idx_plan_students_uuid ON plan_students(student_zuv_uuid);
CREATE INDEX idx_plan_students_tc ON plan_students(student_identity_number);

-- Local users of the program (desktop and mobile accounts).
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL UNIQUE COLLATE NOCASE,
    display_name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    account_type TEXT NOT NULL DEFAULT 'desktop' CHECK (account_type IN ('desktop','mobile')),
    mobile_role TEXT CHECK (mobile_role IN ('viewer','manager')),
    scoped_educator_uuid TEXT REFERENCES individuals(uuid) ON DELETE SET NULL,
    can_start_early INTEGER NOT NULL DEFAULT 0 CHECK (can_start_early IN (0,1)),
    flow_scope TEXT NOT NULL DEFAULT 'planned' CHECK (flow_scope IN ('all','planned')),
    name_display TEXT NOT NULL DEFAULT 'masked' CHECK (name_display IN ('masked','plain'))
);
CREATE INDEX IF NOT EXISTS idx_users_username ON users(username);

-- Sessions of the web interface; the table keeps only the token's SHA-256.
CREATE TABLE IF NOT EXISTS web_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    token_hash TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    expires_at TEXT NOT NULL,
    user_agent TEXT
);
CREATE INDEX IF NOT EXISTS idx_web_sessions_token ON web_sessions(token_hash);
CREATE INDEX IF NOT EXISTS idx_web_sessions_user ON web_sessions(user_id);

-- Settings of the installation (singleton).
CREATE TABLE IF NOT EXISTS app_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    tenant TEXT NOT NULL DEFAULT '',
    desktop_port INTEGER NOT NULL DEFAULT 8787,
    preferred_subnet TEXT,
    presence_url TEXT,
    relay_url TEXT,
    working_hours_start TEXT NOT NULL DEFAULT '08:00',
    working_hours_end TEXT NOT NULL DEFAULT '20:00',
    working_weekdays INTEGER NOT NULL DEFAULT 127,
    grid_minutes INTEGER NOT NULL DEFAULT 60 CHECK (grid_minutes IN (5, 10, 15, 20, 30, 60)),
    educator_min_break_minutes INTEGER NOT NULL DEFAULT 10 CHECK (educator_min_break_minutes IN (0, 10, 20)),
    student_min_break_minutes INTEGER NOT NULL DEFAULT 10 CHECK (student_min_break_minutes IN (10, 20)),
    polling_interval_seconds INTEGER NOT NULL DEFAULT 1 CHECK (polling_interval_seconds BETWEEN 1 AND 60),
    keep_awake_enabled INTEGER NOT NULL DEFAULT 1 CHECK (keep_awake_enabled IN (0, 1)),
    notification_mode TEXT NOT NULL DEFAULT 'when_closed' CHECK (notification_mode IN ('always','when_closed','off')),
    autostart_initialized INTEGER NOT NULL DEFAULT 0 CHECK (autostart_initialized IN (0, 1)),
    late_start_enabled INTEGER NOT NULL DEFAULT 1 CHECK (late_start_enabled IN (0, 1)),
    late_start_max_minutes INTEGER NOT NULL DEFAULT 20 CHECK (late_start_max_minutes BETWEEN 0 AND 120),
    early_finish_enabled INTEGER NOT NULL DEFAULT 1 CHECK (early_finish_enabled IN (0, 1)),
    early_finish_max_minutes INTEGER NOT NULL DEFAULT 20 CHECK (early_finish_max_minutes BETWEEN 0 AND 120),
    early_finish_ignore_educator_exit INTEGER NOT NULL DEFAULT 1 CHECK (early_finish_ignore_educator_exit IN (0, 1)),
    early_start_enabled INTEGER NOT NULL DEFAULT 0 CHECK (early_start_enabled IN (0, 1)),
    early_start_max_minutes INTEGER NOT NULL DEFAULT 15 CHECK (early_start_max_minutes BETWEEN 0 AND 120),
    remembered_username TEXT,
    auto_login_user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    auto_login_password_enc BLOB,
    auto_login_password_nonce BLOB,
    web_port INTEGER NOT NULL DEFAULT 8080,
    external_provider TEXT NOT NULL DEFAULT '' CHECK (external_provider IN ('', 'lila', 'ecop', 'yopeck')),
    ecop_transport TEXT NOT NULL DEFAULT 'web' CHECK (ecop_transport IN ('mysql', 'web')),
    contact_phone_enabled INTEGER NOT NULL DEFAULT 0 CHECK (contact_phone_enabled IN (0, 1)),
    plan_filter_only_entry INTEGER NOT NULL DEFAULT 0 CHECK (plan_filter_only_entry IN (0, 1)),
    plan_filter_only_planned INTEGER NOT NULL DEFAULT 0 CHECK (plan_filter_only_planned IN (0, 1)),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO app_settings (id) VALUES (1);

-- Display screens, reached with an access code; the password is stored sealed.
CREATE TABLE screens (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('live_feed','pending','educator_session_tracking','daily_attendance','plan_control')),
    mode TEXT NOT NULL CHECK (mode IN ('local','server')),
    access_code TEXT NOT NULL UNIQUE,
    producer_token TEXT,
    producer_jwt TEXT,
    relay_url TEXT,
    password_enc BLOB NOT NULL,
    password_nonce BLOB NOT NULL,
    kdf_salt BLOB NOT NULL,
    kdf_iterations INTEGER NOT NULL DEFAULT 200000,
    role_filter TEXT NOT NULL DEFAULT 'all' CHECK (role_filter IN ('all','student','educator')),
    name_display TEXT NOT NULL DEFAULT 'masked' CHECK (name_display IN ('masked','plain')),
    enabled INTEGER NOT NULL DEFAULT 1,
    config_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_screens_enabled_kind ON screens(enabled, kind);
CREATE INDEX idx_screens_mode ON screens(mode);

-- Logins of the outside management systems used for plan import.
CREATE TABLE IF NOT EXISTS provider_credentials (
    provider TEXT PRIMARY KEY,
    server_url TEXT NOT NULL,
    username TEXT NOT NULL,
    password_cipher BLOB NOT NULL,
    password_nonce BLOB NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Decisions of the user about which local person a provider's person is; zuv_uuid has no
-- foreign key, a person merge moves these references.
CREATE TABLE IF NOT EXISTS external_person_links (
    provider TEXT NOT NULL,
    external_kind TEXT NOT NULL CHECK (external_kind IN ('student','educator')),
    external_id TEXT NOT NULL,
    zuv_uuid TEXT,
    ignored INTEGER NOT NULL DEFAULT 0,
    decided_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (provider, external_kind, external_id)
);
CREATE INDEX IF NOT EXISTS idx_external_person_links_uuid ON external_person_links(zuv_uuid);

-- Stored session of the BKDS service (singleton).
CREATE TABLE IF NOT EXISTS bkds_session (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    refresh_token_cipher BLOB NOT NULL,
    refresh_token_nonce BLOB NOT NULL,
    obtained_at TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Stored session of the WEÇOS web application (singleton).
CREATE TABLE IF NOT EXISTS wecos_session (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    wecos_user_cipher BLOB NOT NULL,
    wecos_user_nonce BLOB NOT NULL,
    krm_kod TEXT NOT NULL DEFAULT '',
    tc_no TEXT NOT NULL DEFAULT '',
    obtained_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Provider lessons already copied into local plans.
CREATE TABLE IF NOT EXISTS external_plan_links (
    provider TEXT NOT NULL,
    external_plan_id TEXT NOT NULL,
    zuv_plan_id INTEGER,
    planned_start TEXT NOT NULL,
    planned_end TEXT NOT NULL,
    copied_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (provider, external_plan_id)
);

-- Scheduled jobs that work with the outside management system.
CREATE TABLE IF NOT EXISTS auto_sync_jobs (
    job TEXT PRIMARY KEY CHECK (job IN ('import','saat')),
    enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0,1)),
    triggers TEXT NOT NULL DEFAULT '[]',
    weekdays INTEGER NOT NULL DEFAULT 127,
    create_local_unmatched INTEGER NOT NULL DEFAULT 0 CHECK (create_local_unmatched IN (0,1)),
    update_on_time_change INTEGER NOT NULL DEFAULT 1 CHECK (update_on_time_change IN (0,1)),
    last_run_at TEXT,
    last_run_status TEXT NOT NULL DEFAULT '' CHECK (last_run_status IN ('','ok','partial','error')),
    last_run_summary TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO auto_sync_jobs (job) VALUES ('import'), ('saat');

-- De-duplication log of mobile notifications: once per plan, kind and day.
CREATE TABLE IF NOT EXISTS notifications_sent (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_id INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('educator_absent','no_checkout')),
    for_date TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (plan_id, kind, for_date)
);

-- The desktop's X25519 key pair for the mobile companion (singleton).
CREATE TABLE IF NOT EXISTS mobile_e2e_key (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    public_key BLOB NOT NULL,
    secret_enc BLOB NOT NULL,
    secret_nonce BLOB NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The desktop's link to its mobile room on the relay (singleton).
CREATE TABLE IF NOT EXISTS mobile_link (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    access_code TEXT NOT NULL,
    producer_jwt TEXT NOT NULL,
    relay_url TEXT NOT NULL,
    presence_url TEXT NOT NULL DEFAULT '',
    install_code TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Per-day rules for computing actual lesson times; without a row the settings row applies.
CREATE TABLE IF NOT EXISTS day_compute_overrides (
    date TEXT PRIMARY KEY,
    late_start_enabled INTEGER NOT NULL DEFAULT 1 CHECK (late_start_enabled IN (0, 1)),
    late_start_max_minutes INTEGER NOT NULL DEFAULT 20 CHECK (late_start_max_minutes BETWEEN 0 AND 120),
    early_finish_enabled INTEGER NOT NULL DEFAULT 1 CHECK (early_finish_enabled IN (0, 1)),
    early_finish_max_minutes INTEGER NOT NULL DEFAULT 20 CHECK (early_finish_max_minutes BETWEEN 0 AND 120),
    early_finish_ignore_educator_exit INTEGER NOT NULL DEFAULT 0 CHECK (early_finish_ignore_educator_exit IN (0, 1)),
    early_start_enabled INTEGER NOT NULL DEFAULT 0 CHECK (early_start_enabled IN (0, 1)),
    early_start_max_minutes INTEGER NOT NULL DEFAULT 0 CHECK (early_start_max_minutes BETWEEN 0 AND 120),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The institution's information phone of a person; empty while the feature is off.
CREATE TABLE IF NOT EXISTS individual_contact (
    uuid TEXT PRIMARY KEY REFERENCES individuals(uuid) ON DELETE CASCADE,
    phone TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

const std::string_view v002_contact_phone_default_on = R"sql(-- 002_contact_phone_default_on.sql
-- The information-phone field is on for every installation; the column's declared default
-- stays 0. Runs once per database, so a later choice of the user is never overwritten.
UPDATE app_settings SET contact_phone_enabled = 1 WHERE id = 1;
)sql";

const std::string_view v003_services = R"sql(-- 003_services.sql
-- Student transport services: a standing pickup service per student and one per student and
-- lesson. service_id has no foreign key: deleting a service clears or refuses in the services.
CREATE TABLE IF NOT EXISTS services (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    color TEXT,
    note TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
ALTER TABLE individuals ADD COLUMN service_id INTEGER;
ALTER TABLE plan_students ADD COLUMN service_id INTEGER;
CREATE INDEX IF NOT EXISTS idx_individuals_service ON individuals(service_id);
CREATE INDEX IF NOT EXISTS idx_plan_students_service ON plan_students(service_id);
)sql";

const std::string_view v004_service_notes = R"sql(-- 004_service_notes.sql
-- A default service note per student and a note per student and lesson.
ALTER TABLE individuals ADD COLUMN service_note TEXT;
ALTER TABLE plan_students ADD COLUMN service_note TEXT;
)sql";

const std::string_view v005_return_service = R"sql(-- 005_return_service.sql
-- The drop-off service: 'same' (the pickup service), 'none' or 'other' (return_service_id).
-- No CHECK clause: the services admit only these three values.
ALTER TABLE plan_students ADD COLUMN return_service_mode TEXT NOT NULL DEFAULT 'same';
ALTER TABLE plan_students ADD COLUMN return_service_id INTEGER;
ALTER TABLE plan_students ADD COLUMN return_note TEXT;
ALTER TABLE individuals ADD COLUMN return_service_mode TEXT NOT NULL DEFAULT 'same';
ALTER TABLE individuals ADD COLUMN return_service_id INTEGER;
ALTER TABLE individuals ADD COLUMN return_note TEXT;
)sql";

const std::string_view v006_screens_service_tracking = R"sql(-- 006_screens_service_tracking.sql
-- Widens the kind check of screens to admit 'service_tracking' by rebuilding the table. The
-- runner keeps foreign keys off and runs the whole file in one transaction; no table refers to
-- screens by foreign key.
CREATE TABLE screens_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('live_feed','pending','educator_session_tracking','daily_attendance','plan_control','service_tracking')),
    mode TEXT NOT NULL CHECK (mode IN ('local','server')),
    access_code TEXT NOT NULL UNIQUE,
    producer_token TEXT,
    producer_jwt TEXT,
    relay_url TEXT,
    password_enc BLOB NOT NULL,
    password_nonce BLOB NOT NULL,
    kdf_salt BLOB NOT NULL,
    kdf_iterations INTEGER NOT NULL DEFAULT 200000,
    role_filter TEXT NOT NULL DEFAULT 'all' CHECK (role_filter IN ('all','student','educator')),
    name_display TEXT NOT NULL DEFAULT 'masked' CHECK (name_display IN ('masked','plain')),
    enabled INTEGER NOT NULL DEFAULT 1,
    config_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO screens_new (id, name, kind, mode, access_code, producer_token, producer_jwt, relay_url,
                         password_enc, password_nonce, kdf_salt, kdf_iterations, role_filter,
                         name_display, enabled, config_json, created_at, updated_at)
SELECT id, name, kind, mode, access_code, producer_token, producer_jwt, relay_url,
       password_enc, password_nonce, kdf_salt, kdf_iterations, role_filter,
       name_display, enabled, config_json, created_at, updated_at
FROM screens;
DROP TABLE screens;
ALTER TABLE screens_new RENAME TO screens;
CREATE INDEX idx_screens_enabled_kind ON screens(enabled, kind);
CREATE INDEX idx_screens_mode ON screens(mode);
)sql";

const std::string_view v007_zuv_auto_repoint = R"sql(-- 007_zuv_auto_repoint.sql
-- Whether the recovery may point the stored Zuv address at a server it found on the LAN by
-- itself (1), or only reports the find for the user to confirm (0, the default).
ALTER TABLE app_settings ADD COLUMN zuv_auto_repoint INTEGER NOT NULL DEFAULT 0;
)sql";

const std::string_view v008_times_at_local_offset = R"sql(-- 008_times_at_local_offset.sql
-- Every stored activity time and every lesson time the engine computed is written at +03:00,
-- which the screens read as Turkish clock time. Older files hold activity times as the Zuv server
-- sent them (often UTC, "...Z") and computed times at the activities' offset: each such text
-- becomes the same instant written at +03:00, the fraction in the program's form (3, 6 or 9
-- digits, none when zero). A text that does not read as an RFC 3339 date-time stays as it is.
CREATE TEMP TABLE offset_texts (
    t TEXT PRIMARY KEY,
    off INTEGER,
    frac TEXT,
    local TEXT
);
INSERT OR IGNORE INTO temp.offset_texts (t)
SELECT x FROM (
    SELECT activity_time AS x FROM activities
    UNION ALL SELECT actual_start_at FROM plans
    UNION ALL SELECT actual_end_at FROM plans
    UNION ALL SELECT expected_start_at FROM plans
    UNION ALL SELECT expected_end_at FROM plans
)
WHERE x GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][Tt ][0-9][0-9]:[0-9][0-9]:[0-9][0-9]?*'
  AND x NOT LIKE '%+03:00';
-- The offset in minutes east of UTC; NULL when the text ends in neither "Z" nor a valid "±hh:mm".
UPDATE temp.offset_texts SET off = CASE
    WHEN substr(t, -1) IN ('Z', 'z') THEN 0
    WHEN substr(t, -6, 1) IN ('+', '-') AND substr(t, -5, 2) GLOB '[0-9][0-9]' AND substr(t, -3, 1) = ':'
         AND substr(t, -2) GLOB '[0-9][0-9]' AND substr(t, -5, 2) <= '23' AND substr(t, -2) <= '59'
      THEN (CASE substr(t, -6, 1) WHEN '-' THEN -1 ELSE 1 END)
           * (CAST(substr(t, -5, 2) AS INTEGER) * 60 + CAST(substr(t, -2) AS INTEGER))
    END;
-- What lies between the seconds and the offset: nothing, or "." and digits.
UPDATE temp.offset_texts SET frac = substr(t, 20, length(t) - 19 - CASE WHEN substr(t, -1) IN ('Z', 'z') THEN 1 ELSE 6 END)
WHERE off IS NOT NULL;
UPDATE temp.offset_texts SET local =
    strftime('%Y-%m-%dT%H:%M:%S',
             substr(t, 1, 10) || ' ' || substr(t, 12, 6) || CASE substr(t, 18, 2) WHEN '60' THEN '59' ELSE substr(t, 18, 2) END,
             (180 - off) || ' minutes')
    || CASE
         WHEN frac = '' OR substr(substr(frac, 2) || '000000000', 1, 9) = '000000000' THEN ''
         WHEN substr(substr(frac, 2) || '000000000', 4, 6) = '000000' THEN '.' || substr(substr(frac, 2) || '000000000', 1, 3)
         WHEN substr(substr(frac, 2) || '000000000', 7, 3) = '000' THEN '.' || substr(substr(frac, 2) || '000000000', 1, 6)
         ELSE '.' || substr(substr(frac, 2) || '000000000', 1, 9)
       END
    || '+03:00'
WHERE off IS NOT NULL
  AND (frac = '' OR (frac GLOB '.[0-9]*' AND substr(frac, 2) NOT GLOB '*[^0-9]*'))
  AND strftime('%Y-%m-%d', substr(t, 1, 10), '+0 days') = substr(t, 1, 10)
  AND substr(t, 12, 2) <= '23' AND substr(t, 15, 2) <= '59' AND substr(t, 18, 2) <= '60';
UPDATE activities SET activity_time = (SELECT local FROM temp.offset_texts WHERE t = activities.activity_time)
WHERE activity_time IN (SELECT t FROM temp.offset_texts WHERE local IS NOT NULL);
UPDATE plans SET actual_start_at = (SELECT local FROM temp.offset_texts WHERE t = plans.actual_start_at)
WHERE actual_start_at IN (SELECT t FROM temp.offset_texts WHERE local IS NOT NULL);
UPDATE plans SET actual_end_at = (SELECT local FROM temp.offset_texts WHERE t = plans.actual_end_at)
WHERE actual_end_at IN (SELECT t FROM temp.offset_texts WHERE local IS NOT NULL);
UPDATE plans SET expected_start_at = (SELECT local FROM temp.offset_texts WHERE t = plans.expected_start_at)
WHERE expected_start_at IN (SELECT t FROM temp.offset_texts WHERE local IS NOT NULL);
UPDATE plans SET expected_end_at = (SELECT local FROM temp.offset_texts WHERE t = plans.expected_end_at)
WHERE expected_end_at IN (SELECT t FROM temp.offset_texts WHERE local IS NOT NULL);
DROP TABLE temp.offset_texts;
)sql";

const std::string_view v009_times_in_one_form = R"sql(-- 009_times_in_one_form.sql
-- Every stored activity and lesson time is written in one form, the one the program writes:
-- "YYYY-MM-DDTHH:MM:SS+03:00", a fraction of 3, 6 or 9 digits only when it is not zero. The days
-- are selected and ordered by these texts. Older files hold times at +03:00 in other forms (a
-- blank or a small "t" for the "T", a fraction of another length) and times without an offset,
-- which are the institution's clock time: each becomes the same instant in the program's form. A
-- text already in it, or one that does not read as a date-time, stays as it is.
CREATE TEMP TABLE stored_forms (
    t TEXT PRIMARY KEY,
    tail INTEGER,
    off INTEGER,
    frac TEXT,
    local TEXT
);
INSERT OR IGNORE INTO temp.stored_forms (t)
SELECT x FROM (
    SELECT activity_time AS x FROM activities
    UNION ALL SELECT start_at FROM plans
    UNION ALL SELECT end_at FROM plans
    UNION ALL SELECT actual_start_at FROM plans
    UNION ALL SELECT actual_end_at FROM plans
    UNION ALL SELECT expected_start_at FROM plans
    UNION ALL SELECT expected_end_at FROM plans
    UNION ALL SELECT planned_start FROM external_plan_links
    UNION ALL SELECT planned_end FROM external_plan_links
)
WHERE typeof(x) = 'text'
  AND x GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][Tt ][0-9][0-9]:[0-9][0-9]:[0-9][0-9]*'
  AND NOT (length(x) = 25 AND x GLOB '????-??-??T??:??:[0-5]?+03:00');
-- What follows the seconds and their fraction: "Z" (1), a valid "±hh:mm" (6) or nothing (0); with
-- the offset in minutes east of UTC. NULL when the text ends in anything else.
UPDATE temp.stored_forms SET tail = CASE
    WHEN substr(t, -1) IN ('Z', 'z') THEN 1
    WHEN length(t) >= 25 AND substr(t, -6, 1) IN ('+', '-') AND substr(t, -5, 2) GLOB '[0-9][0-9]'
         AND substr(t, -3, 1) = ':' AND substr(t, -2) GLOB '[0-9][0-9]' AND substr(t, -5, 2) <= '23'
         AND substr(t, -2) <= '59' THEN 6
    WHEN length(t) = 19 OR (substr(t, 20, 1) = '.' AND length(t) > 20 AND substr(t, 21) NOT GLOB '*[^0-9]*') THEN 0
    END;
UPDATE temp.stored_forms SET off = CASE tail
    WHEN 1 THEN 0
    WHEN 6 THEN (CASE substr(t, -6, 1) WHEN '-' THEN -1 ELSE 1 END)
                * (CAST(substr(t, -5, 2) AS INTEGER) * 60 + CAST(substr(t, -2) AS INTEGER))
    WHEN 0 THEN 180
    END
WHERE tail IS NOT NULL;
-- What lies between the seconds and the offset: nothing, or "." and digits.
UPDATE temp.stored_forms SET frac = substr(t, 20, length(t) - 19 - tail) WHERE off IS NOT NULL;
UPDATE temp.stored_forms SET local =
    strftime('%Y-%m-%dT%H:%M:%S',
             substr(t, 1, 10) || ' ' || substr(t, 12, 6) || CASE substr(t, 18, 2) WHEN '60' THEN '59' ELSE substr(t, 18, 2) END,
             (180 - off) || ' minutes')
    || CASE
         WHEN frac = '' OR substr(substr(frac, 2) || '000000000', 1, 9) = '000000000' THEN ''
         WHEN substr(substr(frac, 2) || '000000000', 4, 6) = '000000' THEN '.' || substr(substr(frac, 2) || '000000000', 1, 3)
         WHEN substr(substr(frac, 2) || '000000000', 7, 3) = '000' THEN '.' || substr(substr(frac, 2) || '000000000', 1, 6)
         ELSE '.' || substr(substr(frac, 2) || '000000000', 1, 9)
       END
    || '+03:00'
WHERE off IS NOT NULL
  AND (frac = '' OR (frac GLOB '.[0-9]*' AND substr(frac, 2) NOT GLOB '*[^0-9]*'))
  AND strftime('%Y-%m-%d', substr(t, 1, 10), '+0 days') = substr(t, 1, 10)
  AND substr(t, 1, 4) BETWEEN '1678' AND '2261'
  AND substr(t, 12, 2) <= '23' AND substr(t, 15, 2) <= '59' AND substr(t, 18, 2) <= '60';
DELETE FROM temp.stored_forms WHERE local IS NULL OR local = t;
UPDATE activities SET activity_time = (SELECT local FROM temp.stored_forms WHERE t = activities.activity_time)
WHERE activity_time IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET start_at = (SELECT local FROM temp.stored_forms WHERE t = plans.start_at)
WHERE start_at IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET end_at = (SELECT local FROM temp.stored_forms WHERE t = plans.end_at)
WHERE end_at IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET actual_start_at = (SELECT local FROM temp.stored_forms WHERE t = plans.actual_start_at)
WHERE actual_start_at IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET actual_end_at = (SELECT local FROM temp.stored_forms WHERE t = plans.actual_end_at)
WHERE actual_end_at IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET expected_start_at = (SELECT local FROM temp.stored_forms WHERE t = plans.expected_start_at)
WHERE expected_start_at IN (SELECT t FROM temp.stored_forms);
UPDATE plans SET expected_end_at = (SELECT local FROM temp.stored_forms WHERE t = plans.expected_end_at)
WHERE expected_end_at IN (SELECT t FROM temp.stored_forms);
UPDATE external_plan_links SET planned_start = (SELECT local FROM temp.stored_forms WHERE t = external_plan_links.planned_start)
WHERE planned_start IN (SELECT t FROM temp.stored_forms);
UPDATE external_plan_links SET planned_end = (SELECT local FROM temp.stored_forms WHERE t = external_plan_links.planned_end)
WHERE planned_end IN (SELECT t FROM temp.stored_forms);
DROP TABLE temp.stored_forms;
)sql";

const std::string_view v010_times_in_another_form_indexed = R"sql(-- 010_times_in_another_form_indexed.sql
-- The rows whose activity or lesson time is not in the one stored form, each table's in an index
-- of their own. Every door of this program writes the one form, so on a store in it the indexes
-- are empty; a row an older build wrote in another form (after a downgrade) lands in them, and the
-- start finds it there at no cost and rewrites it. The condition is the start's, word for word.
CREATE INDEX idx_activities_time_other_form ON activities(activity_time)
WHERE (typeof(activity_time) = 'text' AND NOT ((length(activity_time) = 25 AND activity_time GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(activity_time) IN (29, 32, 35) AND activity_time GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')));
CREATE INDEX idx_plans_time_other_form ON plans(start_at)
WHERE (typeof(start_at) = 'text' AND NOT ((length(start_at) = 25 AND start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(start_at) IN (29, 32, 35) AND start_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(end_at) = 'text' AND NOT ((length(end_at) = 25 AND end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(end_at) IN (29, 32, 35) AND end_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(actual_start_at) = 'text' AND NOT ((length(actual_start_at) = 25 AND actual_start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(actual_start_at) IN (29, 32, 35) AND actual_start_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(actual_end_at) = 'text' AND NOT ((length(actual_end_at) = 25 AND actual_end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(actual_end_at) IN (29, 32, 35) AND actual_end_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(expected_start_at) = 'text' AND NOT ((length(expected_start_at) = 25 AND expected_start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(expected_start_at) IN (29, 32, 35) AND expected_start_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(expected_end_at) = 'text' AND NOT ((length(expected_end_at) = 25 AND expected_end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(expected_end_at) IN (29, 32, 35) AND expected_end_at GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')));
CREATE INDEX idx_external_plan_links_time_other_form ON external_plan_links(planned_start)
WHERE (typeof(planned_start) = 'text' AND NOT ((length(planned_start) = 25 AND planned_start GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(planned_start) IN (29, 32, 35) AND planned_start GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')))
   OR (typeof(planned_end) = 'text' AND NOT ((length(planned_end) = 25 AND planned_end GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(planned_end) IN (29, 32, 35) AND planned_end GLOB '????-??-??T??:??:[0-5]?.*[0-9]+03:00')));
)sql";

const std::string_view v011_times_not_in_one_form_indexed = R"sql(-- 011_times_not_in_one_form_indexed.sql
-- The indexes of migration 10 took a fraction of 3, 6 or 9 digits for the one form whatever its
-- digits, but the program never writes one whose last three digits are zeros (".000", ".100000",
-- ".500000000" are written ".100", ".500" or not at all): a row an older build wrote so was left
-- in its form. The indexes of the rows in another form are made again over the one form exactly,
-- under names of their own, so that a build that knows only migration 10 finds none of its own.
DROP INDEX IF EXISTS idx_activities_time_other_form;
DROP INDEX IF EXISTS idx_plans_time_other_form;
DROP INDEX IF EXISTS idx_external_plan_links_time_other_form;
CREATE INDEX idx_activities_time_not_one_form ON activities(activity_time)
WHERE (typeof(activity_time) = 'text' AND NOT ((length(activity_time) = 25 AND activity_time GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(activity_time) = 29 AND activity_time GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND activity_time NOT GLOB '*000+03:00') OR (length(activity_time) = 32 AND activity_time GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND activity_time NOT GLOB '*000+03:00') OR (length(activity_time) = 35 AND activity_time GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND activity_time NOT GLOB '*000+03:00')));
CREATE INDEX idx_plans_time_not_one_form ON plans(start_at)
WHERE (typeof(start_at) = 'text' AND NOT ((length(start_at) = 25 AND start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(start_at) = 29 AND start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND start_at NOT GLOB '*000+03:00') OR (length(start_at) = 32 AND start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND start_at NOT GLOB '*000+03:00') OR (length(start_at) = 35 AND start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND start_at NOT GLOB '*000+03:00')))
   OR (typeof(end_at) = 'text' AND NOT ((length(end_at) = 25 AND end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(end_at) = 29 AND end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND end_at NOT GLOB '*000+03:00') OR (length(end_at) = 32 AND end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND end_at NOT GLOB '*000+03:00') OR (length(end_at) = 35 AND end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND end_at NOT GLOB '*000+03:00')))
   OR (typeof(actual_start_at) = 'text' AND NOT ((length(actual_start_at) = 25 AND actual_start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(actual_start_at) = 29 AND actual_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND actual_start_at NOT GLOB '*000+03:00') OR (length(actual_start_at) = 32 AND actual_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND actual_start_at NOT GLOB '*000+03:00') OR (length(actual_start_at) = 35 AND actual_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND actual_start_at NOT GLOB '*000+03:00')))
   OR (typeof(actual_end_at) = 'text' AND NOT ((length(actual_end_at) = 25 AND actual_end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(actual_end_at) = 29 AND actual_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND actual_end_at NOT GLOB '*000+03:00') OR (length(actual_end_at) = 32 AND actual_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND actual_end_at NOT GLOB '*000+03:00') OR (length(actual_end_at) = 35 AND actual_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND actual_end_at NOT GLOB '*000+03:00')))
   OR (typeof(expected_start_at) = 'text' AND NOT ((length(expected_start_at) = 25 AND expected_start_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(expected_start_at) = 29 AND expected_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND expected_start_at NOT GLOB '*000+03:00') OR (length(expected_start_at) = 32 AND expected_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND expected_start_at NOT GLOB '*000+03:00') OR (length(expected_start_at) = 35 AND expected_start_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND expected_start_at NOT GLOB '*000+03:00')))
   OR (typeof(expected_end_at) = 'text' AND NOT ((length(expected_end_at) = 25 AND expected_end_at GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(expected_end_at) = 29 AND expected_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND expected_end_at NOT GLOB '*000+03:00') OR (length(expected_end_at) = 32 AND expected_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND expected_end_at NOT GLOB '*000+03:00') OR (length(expected_end_at) = 35 AND expected_end_at GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND expected_end_at NOT GLOB '*000+03:00')));
CREATE INDEX idx_external_plan_links_time_not_one_form ON external_plan_links(planned_start)
WHERE (typeof(planned_start) = 'text' AND NOT ((length(planned_start) = 25 AND planned_start GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(planned_start) = 29 AND planned_start GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND planned_start NOT GLOB '*000+03:00') OR (length(planned_start) = 32 AND planned_start GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND planned_start NOT GLOB '*000+03:00') OR (length(planned_start) = 35 AND planned_start GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND planned_start NOT GLOB '*000+03:00')))
   OR (typeof(planned_end) = 'text' AND NOT ((length(planned_end) = 25 AND planned_end GLOB '????-??-??T??:??:[0-5]?+03:00') OR (length(planned_end) = 29 AND planned_end GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9]+03:00' AND planned_end NOT GLOB '*000+03:00') OR (length(planned_end) = 32 AND planned_end GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND planned_end NOT GLOB '*000+03:00') OR (length(planned_end) = 35 AND planned_end GLOB '????-??-??T??:??:[0-5]?.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+03:00' AND planned_end NOT GLOB '*000+03:00')));
)sql";

}  // namespace quorel::db::migrations::scripts
