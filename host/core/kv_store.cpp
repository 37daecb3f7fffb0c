/*
 * Reads and writes key-value rows in an SQLite file, keeping no connection or other state between
 * calls. Saving and deleting share run_write, loading steps through its own select, and each of
 * them first goes through open_kv, so even a load or delete creates a database that is not there
 * yet. The commands without a path forward to the `_at` bodies with kv_db_path().
 */
#include "kv_store.h"

#include "paths.h"
#include "sqlite_db.h"

#include <glib.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace vel {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY, v TEXT NOT NULL, mtime INTEGER)";

// Creates the folder, opens (or creates) the file and its table.
// Returns "" on success, else the failure's text.
std::string open_kv(SqliteDb& db, const std::string& path) {
    fs::path file(path);
    // A bare file name has no parent folder to create.
    if (file.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) return io_err_text(ec);
    }
    if (auto err = db.open(path, true); !err.empty()) return err;
    return db.exec(kCreateTable);
}

// Runs one statement that returns no rows.
CmdResult run_write(const std::string& db_path, const char* sql, const std::string& key, const std::string* value) {
    SqliteDb db;
    if (auto err = open_kv(db, db_path); !err.empty()) return CmdResult::failure(err);
    // Declared after `db`, so it is destroyed before the connection it belongs to.
    SqlStmt st(db.get(), sql);
    if (!st.ok()) return CmdResult::failure(db.error());
    bool bound = st.text(1, key);
    // A null `value` marks a delete, whose SQL has just ?1; a save also binds the text and the
    // current time.
    if (value) bound = bound && st.text(2, *value) && st.int64(3, now_unix_secs());
    if (!bound) return CmdResult::failure(db.error());
    if (sqlite3_step(st.get()) != SQLITE_DONE) return CmdResult::failure(db.error());
    return CmdResult::success();
}


}  // namespace

std::string kv_db_path() { return (fs::path(user_data_dir()) / "kv.db").string(); }

int64_t now_unix_secs() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

CmdResult kv_save_at(const std::string& db_path, const std::string& key, const std::string& value) {
    // k is the primary key, so saving an existing key replaces its row, mtime included.
    return run_write(db_path, "INSERT OR REPLACE INTO kv(k,v,mtime) VALUES(?1,?2,?3)", key, &value);
}

CmdResult kv_del_at(const std::string& db_path, const std::string& key) {
    return run_write(db_path, "DELETE FROM kv WHERE k=?1", key, nullptr);
}

CmdResult kv_load_all_at(const std::string& db_path) {
    SqliteDb db;
    if (auto err = open_kv(db, db_path); !err.empty()) return CmdResult::failure(err);
    SqlStmt st(db.get(), "SELECT k, v FROM kv");
    if (!st.ok()) return CmdResult::failure(db.error());
    Json rows = Json::array();
    for (;;) {
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
        // An error partway discards the rows gathered so far, so a caller never takes a partial
        // list for the whole store.
        if (rc != SQLITE_ROW) return CmdResult::failure(db.error());
        auto k = column_text(st.get(), 0);
        auto v = column_text(st.get(), 1);
        if (!k || !v) continue;
        rows.push_back(Json::array({std::move(*k), std::move(*v)}));
    }
    return CmdResult::success(std::move(rows));
}

CmdResult kv_save(const std::string& key, const std::string& value) { return kv_save_at(kv_db_path(), key, value); }
CmdResult kv_del(const std::string& key) { return kv_del_at(kv_db_path(), key); }
CmdResult kv_load_all() { return kv_load_all_at(kv_db_path()); }

}  // namespace vel
