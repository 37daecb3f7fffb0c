#include "kv_store.h"

#include "paths.h"

#include <glib.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace vel {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY, v TEXT NOT NULL, mtime INTEGER)";

// One connection for the length of one command.
class KvDb {
public:
    KvDb() = default;
    KvDb(const KvDb&) = delete;
    KvDb& operator=(const KvDb&) = delete;
    ~KvDb() {
        if (db_) sqlite3_close_v2(db_);
    }

    // Creates the folder, opens (or creates) the file and its table.
    // Returns "" on success, else the failure's text.
    std::string open(const std::string& path) {
        fs::path file(path);
        if (file.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (ec) return io_err_text(ec);
        }
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // A file that cannot be opened is reported as the system saw it.
            int sys = db_ ? sqlite3_system_errno(db_) : 0;
            if ((rc & 0xff) == SQLITE_CANTOPEN && sys != 0) return io_err_text(sys);
            return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        if (sqlite3_exec(db_, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
        return {};
    }

    sqlite3* get() const { return db_; }
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Stmt() { sqlite3_finalize(st_); }

    bool ok() const { return rc_ == SQLITE_OK && st_; }
    sqlite3_stmt* get() const { return st_; }

    // The texts stay owned by the caller until the statement is finalised.
    bool bind_text(int idx, const std::string& s) {
        return sqlite3_bind_text64(st_, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
    }
    bool bind_int64(int idx, int64_t v) { return sqlite3_bind_int64(st_, idx, v) == SQLITE_OK; }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Runs one statement that returns no rows.
CmdResult run_write(const std::string& db_path, const char* sql, const std::string& key, const std::string* value) {
    KvDb db;
    if (auto err = db.open(db_path); !err.empty()) return CmdResult::failure(err);
    Stmt st(db.get(), sql);
    if (!st.ok()) return CmdResult::failure(db.error());
    bool bound = st.bind_text(1, key);
    if (value) bound = bound && st.bind_text(2, *value) && st.bind_int64(3, now_unix_secs());
    if (!bound) return CmdResult::failure(db.error());
    if (sqlite3_step(st.get()) != SQLITE_DONE) return CmdResult::failure(db.error());
    return CmdResult::success();
}

// UTF-8 check that, unlike GLib's, accepts NUL characters (JSON text can
// carry them).
bool valid_utf8(const char* p, size_t n) {
    while (n > 0) {
        const gchar* end = nullptr;
        if (g_utf8_validate_len(p, n, &end)) return true;
        if (*end != '\0') return false;
        size_t used = static_cast<size_t>(end - p) + 1;
        p += used;
        n -= used;
    }
    return true;
}

// The column as text, or nullopt when it holds anything but valid UTF-8 text.
std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    int n = sqlite3_column_bytes(st, col);
    if (!p) return std::string();
    if (!valid_utf8(p, static_cast<size_t>(n))) return std::nullopt;
    return std::string(p, static_cast<size_t>(n));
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
    return run_write(db_path, "INSERT OR REPLACE INTO kv(k,v,mtime) VALUES(?1,?2,?3)", key, &value);
}

CmdResult kv_del_at(const std::string& db_path, const std::string& key) {
    return run_write(db_path, "DELETE FROM kv WHERE k=?1", key, nullptr);
}

CmdResult kv_load_all_at(const std::string& db_path) {
    KvDb db;
    if (auto err = db.open(db_path); !err.empty()) return CmdResult::failure(err);
    Stmt st(db.get(), "SELECT k, v FROM kv");
    if (!st.ok()) return CmdResult::failure(db.error());
    Json rows = Json::array();
    for (;;) {
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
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
