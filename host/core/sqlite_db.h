// The small SQLite layer the stores share: one connection per command,
// prepared statements with bound parameters, texts read back safely.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// One connection for the length of one command (busy timeout 5000 ms).
class SqliteDb {
public:
    SqliteDb() = default;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    ~SqliteDb();

    // Opens `path` (creating the file when `create` is set). Answers "" or
    // the failure's text; a file the system refused is reported in the OS
    // error form.
    std::string open(const std::string& path, bool create);
    // Runs statements without parameters. Answers "" or the error.
    std::string exec(const char* sql);

    sqlite3* get() const { return db_; }
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

class SqlStmt {
public:
    SqlStmt(sqlite3* db, const char* sql);
    ~SqlStmt();
    SqlStmt(const SqlStmt&) = delete;
    SqlStmt& operator=(const SqlStmt&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && st_; }
    sqlite3_stmt* get() const { return st_; }

    // The text stays owned by the caller until the statement is finalised.
    bool text(int idx, std::string_view s);
    bool int64(int idx, int64_t v);

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

// UTF-8 check that, unlike GLib's, accepts NUL characters (JSON text can
// carry them).
bool valid_utf8_with_nul(const char* p, size_t n);

// The column as text, or nullopt when it is null, not text, or not UTF-8.
std::optional<std::string> column_text(sqlite3_stmt* st, int col);

}  // namespace vel
