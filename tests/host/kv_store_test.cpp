/*
 * Exercises the key/value store against real SQLite files in a temporary folder, first through the
 * functions that take a database path and then through text commands sent to the dispatcher. The
 * base fixture only names the database file; creating it and its parent folder is left to the
 * store's own calls. Contents are checked by loading the whole store into a map and comparing it
 * with the expected rows, while two raw SQLite helpers write rows and read timestamps behind the
 * store's back. The second fixture points XDG_DATA_HOME into the temporary folder before a command
 * is sent, so the commands work on a file that the test can also open by path.
 */
#include "dispatcher.h"
#include "kv_store.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace vel {
namespace {

using Rows = std::map<std::string, std::string>;

// A fresh folder per test, removed afterwards.
class KvStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vel-kv-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
        // tmpl holds the real folder name only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // The "data" folder is named here but not created, so a test starts with neither the file
        // nor its parent.
        db_ = (dir_ / "data" / "kv.db").string();
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The rows as a map; fails the test when the load fails.
    static Rows load(const std::string& db) {
        CmdResult r = kv_load_all_at(db);
        // gtest's fatal ASSERT macros need a function that returns void, so this one records the
        // failure and returns an empty map by hand.
        EXPECT_TRUE(r.ok) << r.error;
        Rows rows;
        if (!r.ok) return rows;
        EXPECT_TRUE(r.value.is_array());
        for (const auto& row : r.value) {
            EXPECT_TRUE(row.is_array() && row.size() == 2 && row[0].is_string() && row[1].is_string()) << row.dump();
            rows[row[0].get<std::string>()] = row[1].get<std::string>();
        }
        // The map folds equal keys together, so rows [a,1] and [a,2] would leave 1 entry against 2
        // loaded rows. Without this check a duplicate would go unnoticed.
        EXPECT_EQ(rows.size(), r.value.size()) << "a key came back twice";
        return rows;
    }

    // Runs SQL straight on the file, as another program would.
    static void raw_exec(const std::string& db, const std::string& sql) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
        // The message belongs to SQLite, so it is copied before sqlite3_free. The handle is closed
        // before the assertion, which returns early on failure and would otherwise leak it.
        std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(h);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }

    // Reads the timestamp straight from the table, as the loaded rows carry only key and value.
    // Gives nullopt when no row matches. The length -1 binds the key up to its first NUL, so a key
    // with a NUL inside cannot be looked up this way.
    static std::optional<int64_t> raw_mtime(const std::string& db, const std::string& key) {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "SELECT mtime FROM kv WHERE k=?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<int64_t> out;
        if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }

    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string db_;
};

TEST_F(KvStore, FreshFolderGivesAnEmptyStore) {
    // Guards the premise: if the folder already existed, the test would not show that a load
    // creates both the folder and the file.
    ASSERT_FALSE(fs::exists(fs::path(db_).parent_path()));
    CmdResult r = kv_load_all_at(db_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, Json::array());
    EXPECT_TRUE(fs::is_regular_file(db_));
    // Deleting what is not there is no error either.
    CmdResult d = kv_del_at(db_, "never-saved");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.value.is_null());
}

TEST_F(KvStore, SaveLoadOverwriteDelete) {
    const Rows saved = {
        {"velproj", R"({"v":1,"workingClips":[]})"},
        {"velglobalvars::第一章/序", "{\"好感\":3}"},
        {"a/b\\c", "slashes in the key"},
        {"emoji 🎭 key", "value with 🎭 outside the BMP"},
        {"quotes ' \" ; DROP TABLE kv; --", "<img src=x onerror=alert(1)>"},
        {"empty value", ""},
        {std::string("nul\0inside", 10), std::string("v\0v", 3)},
    };
    // The keys cover path separators, SQL quoting, characters outside the BMP and an embedded NUL.
    // The NUL strings are built with explicit lengths (3 + 1 + 6 = 10 bytes for the key), because
    // a plain literal would end at the NUL.
    for (const auto& [k, v] : saved) {
        CmdResult r = kv_save_at(db_, k, v);
        ASSERT_TRUE(r.ok) << k << ": " << r.error;
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(load(db_), saved);

    // Overwriting replaces the value and keeps one row per key.
    int64_t before = now_unix_secs();
    ASSERT_TRUE(kv_save_at(db_, "a/b\\c", "second").ok);
    int64_t after = now_unix_secs();
    // The expected map is edited along with the store and compared whole, so a change to some
    // other key fails the test too.
    Rows expected = saved;
    expected["a/b\\c"] = "second";
    EXPECT_EQ(load(db_), expected);
    // The clock is read on both sides of the save and the bounds are inclusive: a save that starts
    // and ends in the same second must be stamped with exactly that second.
    auto mtime = raw_mtime(db_, "a/b\\c");
    ASSERT_TRUE(mtime.has_value());
    EXPECT_GE(*mtime, before);
    EXPECT_LE(*mtime, after);

    // Deleting removes exactly that key.
    ASSERT_TRUE(kv_del_at(db_, "velglobalvars::第一章/序").ok);
    expected.erase("velglobalvars::第一章/序");
    EXPECT_EQ(load(db_), expected);
}

TEST_F(KvStore, ValueOfSeveralMegabytes) {
    std::string big;
    big.reserve(8 << 20);
    while (big.size() < (8u << 20)) big += "data:image/png;base64,QUJD中文🎭";
    ASSERT_TRUE(kv_save_at(db_, "velproj", big).ok);
    Rows rows = load(db_);
    ASSERT_EQ(rows.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of two
    // strings of over 8 MB.
    EXPECT_TRUE(rows["velproj"] == big) << "the large value came back changed";
}

TEST_F(KvStore, RowsThatAreNotTwoTextsAreSkipped) {
    // This save also creates the table that the raw inserts need.
    ASSERT_TRUE(kv_save_at(db_, "good", "kept").ok);
    // The CASTs keep the raw bytes but label them as text: c3 opens a two-byte sequence that 28
    // cannot continue, and ff never occurs in UTF-8. A load must drop such rows one by one and
    // still succeed.
    raw_exec(db_,
             "INSERT INTO kv(k,v,mtime) VALUES('blob value',x'00ff',0);"
             "INSERT INTO kv(k,v,mtime) VALUES(x'6b',  'blob key',0);"
             "INSERT INTO kv(k,v,mtime) VALUES(NULL,'null key',0);"
             "INSERT INTO kv(k,v,mtime) VALUES(CAST(x'c328' AS TEXT),'bad utf-8 key',0);"
             "INSERT INTO kv(k,v,mtime) VALUES('bad utf-8 value',CAST(x'61ff' AS TEXT),0);"
             // Numbers written by another program are stored as text (column affinity).
             "INSERT INTO kv(k,v,mtime) VALUES(42,3.5,0);");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(load(db_), (Rows{{"good", "kept"}, {"42", "3.5"}}));
}

TEST_F(KvStore, UnusableLocationsFailWithAClearTextAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<std::string(const fs::path&)> prepare;  // returns the db path
        const char* expected_error;                           // exact text
    };
    const Case cases[] = {
        {"folder under a regular file",
         [](const fs::path& d) {
             std::ofstream(d / "plain-file") << "x";
             return (d / "plain-file" / "vellora-editor" / "kv.db").string();
         },
         "Not a directory (os error 20)"},
        {"kv.db is a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "kv.db");
             return (d / "kv.db").string();
         },
         "Is a directory (os error 21)"},
        {"kv.db is not a database",
         [](const fs::path& d) {
             std::ofstream(d / "kv.db", std::ios::binary) << std::string(4096, 'G');
             return (d / "kv.db").string();
         },
         "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path d = dir_ / c.name;
        fs::create_directories(d);
        std::string db = c.prepare(d);
        // Below a regular file, is_regular_file answers false rather than throwing, so only the
        // case with the 4096 junk bytes has contents to compare afterwards.
        std::string before = fs::is_regular_file(db) ? read_file(db) : "";

        // The calls run in the order written, each on the same bad path, and must all give the
        // same text whether they write, delete or read.
        const CmdResult results[] = {kv_save_at(db, "k", "v"), kv_del_at(db, "k"), kv_load_all_at(db)};
        for (const auto& r : results) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.expected_error);
        }
        if (fs::is_regular_file(db)) {
            EXPECT_EQ(read_file(db), before) << "the file was changed";
        }
    }
}

// The commands as the page sends them, on the store under XDG_DATA_HOME.
class KvCommands : public KvStore {
protected:
    // The base SetUp goes first because the paths here are built from dir_. The old value is
    // copied into a string, since setenv may invalidate the pointer from getenv.
    void SetUp() override {
        KvStore::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
        setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
        store_ = (dir_ / "xdg" / "vellora-editor" / "kv.db").string();
    }
    void TearDown() override {
        // A variable that was unset is removed again rather than set to "", so later tests in this
        // process see the environment as it was.
        if (old_xdg_) {
            setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        KvStore::TearDown();
    }

    CmdResult send(const char* name, std::string args) {
        return dispatch_command_text(name, std::move(args), env_);
    }

    std::optional<std::string> old_xdg_;
    std::string store_;
    test::RecordingEnv env_;
};

TEST_F(KvCommands, RoundTripThroughTheDispatcher) {
    // Ties the path the commands use to store_; without this, load(store_) below could be looking
    // at a different file.
    EXPECT_EQ(kv_db_path(), store_);

    CmdResult r = send("kv_save", R"({"key":"velrecents","value":"[{\"id\":\"p1\"}]"})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());

    r = send("kv_load_all", "{}");
    ASSERT_TRUE(r.ok) << r.error;
    // The saved value is itself JSON text and must come back as a string, not as a parsed array.
    EXPECT_EQ(r.value, Json::parse(R"([["velrecents","[{\"id\":\"p1\"}]"]])"));

    r = send("kv_del", R"({"key":"velrecents"})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(load(store_), Rows{});
}

TEST_F(KvCommands, SaveWithoutValueWritesNothing) {
    // On a fresh installation not even the file is created.
    CmdResult r = send("kv_save", R"({"key":"velproj"})");
    // The argument check has to come before the store is opened, or a refused save would already
    // have created the file.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "invalid args `value` for command `kv_save`: command kv_save missing required key value");
    EXPECT_FALSE(fs::exists(store_));

    // With a stored value, the value stays as it was.
    ASSERT_TRUE(send("kv_save", R"({"key":"velproj","value":"old"})").ok);
    // A missing value, null and a number are all refused; 7 is not turned into the text "7".
    for (const char* args : {R"({"key":"velproj"})", R"({"key":"velproj","value":null})",
                             R"({"key":"velproj","value":7})"}) {
        SCOPED_TRACE(args);
        EXPECT_FALSE(send("kv_save", args).ok);
    }
    EXPECT_EQ(load(store_), (Rows{{"velproj", "old"}}));
}

}  // namespace
}  // namespace vel
