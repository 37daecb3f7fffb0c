/*
 * Wraps one SQLite connection and its statements so that destructors release both and failures
 * come back as text or false. A statement is prepared on an open connection and then bound;
 * stepping is left to the caller through get(), and column_text checks the bytes before they leave
 * as a string.
 */
#include "sqlite_db.h"

#include "result.h"

#include <glib.h>

namespace vel {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

SqliteDb::~SqliteDb() {
    if (db_) sqlite3_close_v2(db_);
}

std::string SqliteDb::open(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which carries the error details and is closed by
        // the destructor. The mask reduces an extended code to its primary one.
        int sys = db_ ? sqlite3_system_errno(db_) : 0;
        if ((rc & 0xff) == SQLITE_CANTOPEN && sys != 0) return io_err_text(sys);
        return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return {};
}

std::string SqliteDb::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return error();
    return {};
}

SqlStmt::SqlStmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }

SqlStmt::~SqlStmt() { sqlite3_finalize(st_); }

bool SqlStmt::text(int idx, std::string_view s) {
    return sqlite3_bind_text64(st_, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

bool SqlStmt::int64(int idx, int64_t v) { return sqlite3_bind_int64(st_, idx, v) == SQLITE_OK; }

bool valid_utf8_with_nul(const char* p, size_t n) {
    while (n > 0) {
        const gchar* end = nullptr;
        if (g_utf8_validate_len(p, n, &end)) return true;
        if (*end != '\0') return false;
        // For "a\0b" the first pass stops at the NUL with `used` at 2, and the second checks "b".
        size_t used = static_cast<size_t>(end - p) + 1;
        p += used;
        n -= used;
    }
    return true;
}

std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    int n = sqlite3_column_bytes(st, col);
    if (!p) return std::string();
    if (!valid_utf8_with_nul(p, static_cast<size_t>(n))) return std::nullopt;
    return std::string(p, static_cast<size_t>(n));
}

}  // namespace vel
