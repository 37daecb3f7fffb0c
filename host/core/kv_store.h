// The editor's key-value store: one SQLite file, kv.db, in the per-user data
// folder. It holds everything a browser page would keep in browser storage
// (the stored project, recent projects, preferences, player data) and
// outlives projects and the web view's own storage.
//
// Every command opens its own connection (busy timeout 5000 ms), runs one
// statement with bound parameters and closes the connection again.
#pragma once

#include "result.h"

#include <cstdint>
#include <string>

namespace vel {

// user_data_dir() + "/kv.db".
std::string kv_db_path();

// Whole seconds since 1970 (UTC) from the system clock; 0 for a clock set
// before 1970.
int64_t now_unix_secs();

// The bodies over an explicit database file. The file's folder is created
// when missing; so are the file and its table.
CmdResult kv_save_at(const std::string& db_path, const std::string& key, const std::string& value);
CmdResult kv_del_at(const std::string& db_path, const std::string& key);
// A list of [k, v] pairs in table-scan order. Rows whose columns are not two
// UTF-8 texts are skipped.
CmdResult kv_load_all_at(const std::string& db_path);

// The commands: the same bodies on kv_db_path().
CmdResult kv_save(const std::string& key, const std::string& value);
CmdResult kv_del(const std::string& key);
CmdResult kv_load_all();

}  // namespace vel
