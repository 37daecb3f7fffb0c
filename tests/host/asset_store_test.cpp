/*
 * Runs the asset commands against real files and a real SQLite index in a temporary folder, then
 * looks behind them. The fixture provides the paths; a test calls a command, checks its CmdResult,
 * and reads the files and meta.db rows through helpers that open them independently. Table texts,
 * column names, file extensions and many error texts are therefore pinned here and must change
 * together with the code under test. Several tests first damage a row or a file by hand to reach a
 * failure path. The key and base64 tests need no folder and compare with fixed or separately
 * computed values.
 */
#include "asset_store.h"
#include "export_stream.h"
#include "command_runner.h"
#include "dispatcher.h"
#include "handed_files.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

// A fresh folder per test; the asset folder is a not yet existing
// sub-folder of it.
class AssetStore : public ::testing::Test {
protected:
    // mkdtemp overwrites the XXXXXX in place, so it gets the string's own writable buffer, and
    // root_ is taken only after it succeeds. dir_ is merely named here, never created, which lets
    // tests check whether a command makes the folder or leaves the disk untouched.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vel-adb-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = (root_ / "story_assets").string();
    }
    // The error_code form keeps a failed removal from throwing out of the tear-down. It also runs
    // when SetUp failed; root_ is then still empty and there is nothing to remove.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A file that cannot be opened gives an empty string, just like an empty file. A test that
    // expects "" must therefore show in another way that the file exists, for instance by loading
    // the asset.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // With the error_code constructor a missing folder yields an iterator already at its end, so
    // the result is an empty set instead of an exception.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec)) names.insert(e.path().filename().string());
        return names;
    }

    // Runs SQL straight on meta.db, as another program would.
    void raw_exec(const std::string& sql) const {
        // The message is copied before sqlite3_free releases it, and the handle is closed before
        // the assertion, because a failing ASSERT returns at once. That return leaves only this
        // helper, so the calling test carries on with the failure recorded. Opening and closing
        // per call means no handle stays open to lock the database against the next command.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open((fs::path(dir_) / "meta.db").c_str(), &h), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
        std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(h);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }

    // One column of every row of a query, as text ("NULL" for null).
    std::vector<std::string> raw_column(const std::string& sql) const {
        // A failed open or prepare leaves st null and ends in an empty list, the same as a query
        // without rows. The text pointer is valid only until the next step, so it is copied into
        // the vector straight away.
        std::vector<std::string> out;
        sqlite3* h = nullptr;
        sqlite3_open((fs::path(dir_) / "meta.db").c_str(), &h);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }

    // ASSERT_TRUE returns from this helper, not from the test that called it. A failed command is
    // reported with its error text and the test then runs on.
    static void ok(const CmdResult& r) { ASSERT_TRUE(r.ok) << r.error; }

    fs::path root_;
    std::string dir_;
};

// 256 bytes leave one over after 85 groups of three, so their base64 is 86 * 4 = 344 characters
// and ends in "==". The padded path is thus covered along with each byte value, including NUL.
std::string bytes_0_to_255() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST_F(AssetStore, EnsureCreatesFolderAndExactlyTheThreeTables) {
    ok(ensure_asset_db(dir_));
    ok(ensure_asset_db(dir_));  // again: nothing changes
    // SQLite drops its journal once a write is done, so a finished set-up leaves the database file
    // alone in the folder.
    EXPECT_EQ(entries(), std::set<std::string>{"meta.db"});
    // sqlite_master keeps the CREATE TABLE text as it was written, so even a change of spacing or
    // column order in the schema fails here. The automatic indexes behind the text primary keys
    // have type 'index' and are filtered out.
    EXPECT_EQ(raw_column("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY rowid"),
              (std::vector<std::string>{
                  "CREATE TABLE assets(hash TEXT PRIMARY KEY, ext TEXT NOT NULL, size INTEGER, mime TEXT)",
                  "CREATE TABLE asset_meta(hash TEXT PRIMARY KEY, kind TEXT, name TEXT, mtime INTEGER)",
                  "CREATE TABLE refs(from_hash TEXT, to_hash TEXT)",
              }));
}

TEST_F(AssetStore, SaveAndLoadRoundTripByMimeType) {
    const std::string bytes = bytes_0_to_255();
    const std::string b64 = base64_encode(bytes);
    struct Case {
        const char* hash;
        const char* mime;
        const char* file;
    };
    const Case cases[] = {
        {"1abc-7", "image/png", "1abc-7.png"},
        {"k2-1", "IMAGE/PNG", "k2-1.png"},  // matched in any case, kept as written
        {"k3-1", "audio/mpeg", "k3-1.bin"},
        {"k4-1", "image/svg+xml", "k4-1.svg"},
        {"k5-1", "audio/mp4", "k5-1.mp4"},
        {"k6-1", "image/jpeg", "k6-1.jpg"},
        {"k7-1", "video/webm", "k7-1.webm"},
    };
    // The file is compared with the decoded bytes and the loaded value with the whole URL, so both
    // the payload and the spelling of the type have to survive the trip.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime);
        std::string url = std::string("data:") + c.mime + ";base64," + b64;
        ok(save_asset(dir_, c.hash, url));
        EXPECT_EQ(slurp(fs::path(dir_) / c.file), bytes);
        CmdResult back = load_asset(dir_, c.hash);
        ok(back);
        EXPECT_EQ(back.value, url);
    }
    EXPECT_EQ(raw_column("SELECT mime FROM assets WHERE hash='k2-1'"), std::vector<std::string>{"IMAGE/PNG"});
    // The size column counts decoded bytes: 256 here, not the 344 characters of the base64 text.
    EXPECT_EQ(raw_column("SELECT size FROM assets WHERE hash='k3-1'"), std::vector<std::string>{"256"});
    // Only meta.db and the asset files: no temporary files left behind.
    EXPECT_EQ(entries().size(), 1 + std::size(cases));
}

TEST_F(AssetStore, ExtensionTableFirstHitWins) {
    // The expected values follow from looking for a known word inside the type, in any case.
    // "image/apng" contains "png"; "image/png-in-mp4" contains both "png" and "mp4" and must give
    // the former, so the order of the search matters. "audio/mpeg" and the empty type contain none
    // of the words and fall back to "bin".
    const std::pair<const char*, const char*> table[] = {
        {"image/png", "png"}, {"image/apng", "png"}, {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},
        {"image/gif", "gif"}, {"image/webp", "webp"}, {"image/svg+xml", "svg"}, {"audio/mp3", "mp3"},
        {"audio/wav", "wav"}, {"audio/ogg", "ogg"}, {"audio/x-m4a", "m4a"}, {"video/mp4", "mp4"},
        {"video/webm", "webm"}, {"video/avi", "avi"}, {"audio/mpeg", "bin"}, {"", "bin"},
        {"image/png-in-mp4", "png"}, {"AUDIO/OGG", "ogg"},
    };
    for (const auto& [mime, ext] : table) EXPECT_EQ(asset_ext_for_mime(mime), ext) << mime;
}

TEST_F(AssetStore, SecondSaveReplacesFileAndRow) {
    ok(save_asset(dir_, "h-1", "data:image/png;base64," + base64_encode("first")));
    ok(save_asset(dir_, "h-1", "data:image/png;base64," + base64_encode("second")));
    EXPECT_EQ(slurp(fs::path(dir_) / "h-1.png"), "second");
    ok(save_asset(dir_, "h-1", "data:image/gif;base64," + base64_encode("third")));
    // One element is expected, so the hash still has a single row after three saves. Its 5 is the
    // byte length of "third".
    EXPECT_EQ(raw_column("SELECT ext || ' ' || mime || ' ' || size FROM assets"),
              std::vector<std::string>{"gif image/gif 5"});
    // The load takes the extension from the row, so it reads h-1.gif although h-1.png still lies
    // beside it with the bytes of the second save.
    EXPECT_EQ(load_asset(dir_, "h-1").value, "data:image/gif;base64," + base64_encode("third"));
    EXPECT_TRUE(fs::exists(fs::path(dir_) / "h-1.png"));  // the older file stays
}

TEST_F(AssetStore, DataUrlReading) {
    // Only the text up to a second comma is the payload; every leading
    // "data:" is dropped from the MIME type, and parameters after ";" too.
    ok(save_asset(dir_, "a-1", "data:text/plain;base64," + base64_encode("abc") + ",garbage"));
    // "text/plain" has no extension of its own, so the file is named .bin.
    EXPECT_EQ(slurp(fs::path(dir_) / "a-1.bin"), "abc");
    ok(save_asset(dir_, "b-1", "data:data:audio/wav;rate=8000;base64," + base64_encode("pcm")));
    EXPECT_EQ(raw_column("SELECT mime FROM assets WHERE hash='b-1'"), std::vector<std::string>{"audio/wav"});
    // An empty payload is a valid medium of zero bytes, not a bad URL. The load two lines on also
    // proves that the file exists, which the empty slurp alone could not.
    ok(save_asset(dir_, "c-1", "data:image/png;base64,"));
    EXPECT_EQ(slurp(fs::path(dir_) / "c-1.png"), "");
    EXPECT_EQ(load_asset(dir_, "c-1").value, "data:image/png;base64,");
}

TEST_F(AssetStore, BadDataUrlsWriteNoAssetFile) {
    // The symbol in the messages is the decimal byte value and the offset counts from the start of
    // the payload: '!' is 33 at offset 4. That payload also has an odd length, yet the bad symbol
    // is what gets reported. In "QR==" the R stands for 17, binary 010001; only its top two bits
    // belong to the one decoded byte, and the low four, 0001, must be zero. An '=' that comes too
    // early, or is followed by more data, counts as an invalid symbol.
    const std::pair<std::string, std::string> table[] = {
        {"no comma at all", "bad data url"},
        {"data:image/png;base64,QUJD!", "Invalid symbol 33, offset 4."},
        {"data:image/png;base64,QU JD", "Invalid symbol 32, offset 2."},
        {"data:image/png;base64,QUI", "Invalid padding"},      // padding required
        {"data:image/png;base64,QUJDR", "Invalid input length."},
        {"data:image/png;base64,QR==", "Invalid last symbol 82, offset 1."},  // non-zero unused bits
        {"data:image/png;base64,Q===", "Invalid symbol 61, offset 1."},
        {"data:image/png;base64,QQ=A", "Invalid symbol 61, offset 2."},
    };
    for (const auto& [url, err] : table) {
        SCOPED_TRACE(url);
        CmdResult r = save_asset(dir_, "x-1", url);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, err);
    }
    // Folder and database exist already; no file and no row for the hash.
    EXPECT_EQ(entries(), std::set<std::string>{"meta.db"});
    // The refusal comes after the folder and tables are made, so the assets table exists here and
    // is simply empty.
    EXPECT_TRUE(raw_column("SELECT hash FROM assets").empty());
}

TEST_F(AssetStore, HashesThatCouldLeaveTheFolderAreRefused) {
    const std::string url = "data:image/png;base64," + base64_encode("x");
    // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it
    // would end as "a", a different case. The list mixes path parts, separators of both kinds,
    // leading dots, a blank, an overlong name and letters beyond ASCII.
    const std::string unsafe[] = {
        "", ".", "..", "../../escape", "a/b", "a\\b", "c:evil", "..hidden", ".hidden", "a b",
        std::string("a\0b", 3), std::string(129, 'a'), "名字",
    };
    for (const auto& h : unsafe) {
        SCOPED_TRACE(h);
        CmdResult s = save_asset(dir_, h, url);
        ASSERT_FALSE(s.ok);
        // rfind with position 0 is a "starts with" test, so the text after the fixed beginning may
        // vary.
        EXPECT_EQ(s.error.rfind("无效的素材哈希", 0), 0u) << s.error;
        CmdResult l = load_asset(dir_, h);
        ASSERT_FALSE(l.ok);
        EXPECT_EQ(l.error.rfind("无效的素材哈希", 0), 0u) << l.error;
    }
    EXPECT_FALSE(fs::exists(dir_)) << "nothing may be touched for a refused hash";
    // root_ is counted as well, so a file written beside the asset folder instead of inside it
    // would also be noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 0);
}

TEST_F(AssetStore, LoadFailures) {
    // A folder that does not exist: the system's text, nothing created.
    CmdResult none = load_asset(dir_, "a-1");
    ASSERT_FALSE(none.ok);
    EXPECT_NE(none.error.find("(os error"), std::string::npos) << none.error;
    EXPECT_FALSE(fs::exists(dir_));

    // An existing folder without meta.db: the missing table is reported.
    fs::create_directories(dir_);
    // The same call that failed with a system error for a missing folder must now report SQLite's
    // own text, so the two states stay distinguishable to the caller.
    CmdResult empty = load_asset(dir_, "a-1");
    ASSERT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "no such table: assets");

    ok(ensure_asset_db(dir_));
    CmdResult norow = load_asset(dir_, "a-1");
    ASSERT_FALSE(norow.ok);
    EXPECT_EQ(norow.error, "Query returned no rows");

    // The row's MIME type: a whole header loads clean, empty and null fail.
    ok(save_asset(dir_, "p-1", "data:image/png;base64," + base64_encode("png")));
    // Put unchanged between "data:" and ";base64,", this type would give
    // "data:data:image/png;base64;base64,". The load has to take off the leading "data:" and the
    // trailing ";base64" first.
    raw_exec("UPDATE assets SET mime='data:image/png;base64' WHERE hash='p-1'");
    EXPECT_EQ(load_asset(dir_, "p-1").value, "data:image/png;base64," + base64_encode("png"));
    // Once ";base64" is taken off only a blank is left, which counts as an empty type.
    raw_exec("UPDATE assets SET mime=' ;base64' WHERE hash='p-1'");
    EXPECT_EQ(load_asset(dir_, "p-1").error, "asset mime is empty (legacy db)");
    raw_exec("UPDATE assets SET mime=NULL WHERE hash='p-1'");
    CmdResult null_mime = load_asset(dir_, "p-1");
    ASSERT_FALSE(null_mime.ok);
    EXPECT_NE(null_mime.error.find("Null"), std::string::npos) << null_mime.error;

    // A row whose extension would leave the folder is not followed.
    raw_exec("UPDATE assets SET mime='image/png', ext='/../../x' WHERE hash='p-1'");
    // The hash is a valid one here, so a check of the hash alone is not enough; the extension read
    // from the row takes part in the path too.
    EXPECT_FALSE(load_asset(dir_, "p-1").ok);

    // The file itself gone: the system's text.
    raw_exec("UPDATE assets SET ext='png' WHERE hash='p-1'");
    fs::remove(fs::path(dir_) / "p-1.png");
    CmdResult gone = load_asset(dir_, "p-1");
    ASSERT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "No such file or directory (os error 2)");
}

TEST_F(AssetStore, EntriesThatAreNoRegularFilesOfTheFolderAreRefused) {
    // A shared asset folder whose entry points elsewhere must not pull that
    // file into the project; a FIFO must not hang the reader.
    ok(ensure_asset_db(dir_));
    fs::path secret = root_ / "secret.txt";
    std::ofstream(secret) << "private";
    // The three media are saved properly first, so that valid rows exist. Without them the loads
    // below would fail for want of a row and say nothing about how the directory entry itself is
    // treated.
    ok(save_asset(dir_, "s-1", "data:image/png;base64," + base64_encode("png")));
    ok(save_asset(dir_, "f-1", "data:image/png;base64," + base64_encode("png")));
    ok(save_asset(dir_, "d-1", "data:image/png;base64," + base64_encode("png")));
    fs::path dir(dir_);
    fs::remove(dir / "s-1.png");
    fs::create_symlink(secret, dir / "s-1.png");
    fs::remove(dir / "f-1.png");
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
    // loader that opens it plainly would hang the test rather than fail it.
    ASSERT_EQ(mkfifo((dir / "f-1.png").c_str(), 0600), 0);
    fs::remove(dir / "d-1.png");
    fs::create_directory(dir / "d-1.png");
    for (const char* hash : {"s-1", "f-1", "d-1"}) {
        CmdResult r = load_asset(dir_, hash);
        EXPECT_FALSE(r.ok) << hash;
        // Even a refused load is searched for the base64 form of the linked file's content, since
        // that is how the bytes would show up in a data URL.
        EXPECT_EQ(r.value.dump().find(base64_encode("private")), std::string::npos) << hash;
        EXPECT_FALSE(fill_asset_refs(dir_, {"url(", hash, ")"}).ok) << hash;
    }
}

TEST_F(AssetStore, FolderThatCannotBeCreated) {
    std::ofstream(root_ / "plain-file") << "x";
    // A path below a plain file cannot be created by any user, root included, which makes this
    // failure more dependable than one based on permission bits.
    const std::string below_file = (root_ / "plain-file" / "assets").string();
    const std::string url = "data:image/png;base64," + base64_encode("x");
    for (const CmdResult& r : {ensure_asset_db(below_file), save_asset(below_file, "a-1", url),
                               save_asset_meta(below_file, "a-1", "bg", "n"), save_refs(below_file, {"a-1"}),
                               ensure_asset_db("")}) {
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find("(os error"), std::string::npos) << r.error;
    }
}

TEST_F(AssetStore, QueriesWithoutDatabaseCreateNothing) {
    // Two states are covered: no folder at all, and a folder that has no meta.db. Both count as an
    // empty library, not an error. SQLite creates a missing file when it is opened in the default
    // way, hence the check below that the root is still empty.
    for (const std::string& d : {dir_, root_.string()}) {
        EXPECT_EQ(query_assets(d, "", "").value, Json::array());
        EXPECT_EQ(query_orphans(d).value, Json::array());
    }
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 0);
}

TEST_F(AssetStore, QueryAssetsByKindAndKeywordNewestFirst) {
    ok(save_asset_meta(dir_, "h1", "bg", "Classroom 教室"));
    ok(save_asset_meta(dir_, "h2", "bg", "Rooftop"));
    ok(save_asset_meta(dir_, "h3", "bgm", "Room tone"));
    ok(save_asset_meta(dir_, "h4", "se", "100% door"));
    // Fixed times make the order independent of the clock: h2 (30), h3 (20), h1 (10), h4 (5). The
    // two rows with nulls added next get 40 and 50, so they would head the list if they were not
    // skipped.
    raw_exec("UPDATE asset_meta SET mtime = CASE hash WHEN 'h1' THEN 10 WHEN 'h2' THEN 30 WHEN 'h3' THEN 20 ELSE 5 END");
    raw_exec("INSERT INTO asset_meta VALUES('h5', NULL, 'room null kind', 40), ('h6', 'bg', NULL, 50)");

    // The lambda returns a value, so it can use only EXPECT; the ASSERT macros need a void
    // function. Each row must hold exactly hash, kind and name.
    auto hashes = [](const CmdResult& r) {
        std::vector<std::string> out;
        EXPECT_TRUE(r.ok) << r.error;
        for (const auto& row : r.value) {
            EXPECT_EQ(row.size(), 3u);
            out.push_back(row[0].get<std::string>());
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(hashes(query_assets(dir_, "", "")), (V{"h2", "h3", "h1", "h4"}));  // nulls skipped
    EXPECT_EQ(hashes(query_assets(dir_, "bg", "")), (V{"h2", "h1"}));
    // The keyword may stand anywhere in the name and in any case: "roo" is found in Rooftop, Room
    // tone and Classroom.
    EXPECT_EQ(hashes(query_assets(dir_, "", "ROO")), (V{"h2", "h3", "h1"}));
    EXPECT_EQ(hashes(query_assets(dir_, "bg", "ROO")), (V{"h2", "h1"}));
    EXPECT_EQ(hashes(query_assets(dir_, "", "教室")), (V{"h1"}));
    // "r__m" needs an r, two arbitrary characters and an m, which "Room" and "Classroom" offer and
    // "Rooftop" does not.
    EXPECT_EQ(hashes(query_assets(dir_, "", "r__m")), (V{"h3", "h1"}));  // "_" is a wildcard
    EXPECT_EQ(hashes(query_assets(dir_, "", "0%d")), (V{"h4"}));              // so is "%"
    EXPECT_EQ(hashes(query_assets(dir_, "video", "")), V{});
    EXPECT_EQ(query_assets(dir_, "bg", "class").value, Json::parse(R"([["h1","bg","Classroom 教室"]])"));
    // The keyword is lower-cased beyond ASCII.
    ok(save_asset_meta(dir_, "h7", "ui", "äpfel"));
    // SQLite's built-in LIKE and lower() fold ASCII letters only, so a match such as this one
    // depends on folding done beyond them.
    EXPECT_EQ(hashes(query_assets(dir_, "", "ÄPF")), (V{"h7"}));
    // ... and so are the names: either spelling finds a name with capitals
    // beyond ASCII.
    ok(save_asset_meta(dir_, "h8", "ui", "Éclair ÖL"));
    for (const char* k : {"Éclair", "éclair", "ÉCLAIR", "öl"}) EXPECT_EQ(hashes(query_assets(dir_, "ui", k)), (V{"h8"})) << k;
}

TEST_F(AssetStore, RefsAndOrphans) {
    // The name looks like markup and must come back unchanged in the query results; the store
    // neither escapes nor strips it.
    ok(save_asset_meta(dir_, "a", "bg", "甲 <img src=x onerror=alert(1)>"));
    ok(save_asset_meta(dir_, "b", "voice", "乙"));
    raw_exec("UPDATE asset_meta SET mtime = CASE hash WHEN 'a' THEN 1 ELSE 2 END");
    EXPECT_EQ(query_orphans(dir_).value, Json::parse(R"([["b","voice","乙"],["a","bg","甲 <img src=x onerror=alert(1)>"]])"));

    // The empty hash is dropped while the repeated one is kept, so the count is 2 and two equal
    // rows are written.
    CmdResult n = save_refs(dir_, {"a", "", "a"});
    ok(n);
    EXPECT_EQ(n.value, 2);
    EXPECT_EQ(raw_column("SELECT from_hash || '>' || to_hash FROM refs"), (std::vector<std::string>{"project>a", "project>a"}));
    EXPECT_EQ(query_orphans(dir_).value, Json::parse(R"([["b","voice","乙"]])"));

    // A new list replaces the project's rows; rows of other referrers stay.
    raw_exec("INSERT INTO refs VALUES('other','zz')");
    // The project's rows are deleted and written anew, so "project>b" gets a higher rowid than the
    // row of the other referrer and comes second below. 'zz' has no asset_meta row and so has no
    // effect on the orphans.
    EXPECT_EQ(save_refs(dir_, {"b"}).value, 1);
    EXPECT_EQ(raw_column("SELECT from_hash || '>' || to_hash FROM refs ORDER BY rowid"),
              (std::vector<std::string>{"other>zz", "project>b"}));
    EXPECT_EQ(query_orphans(dir_).value, Json::parse(R"([["a","bg","甲 <img src=x onerror=alert(1)>"]])"));
    // An empty list is a valid call that clears the project's references, which turns both assets
    // into orphans again.
    EXPECT_EQ(save_refs(dir_, {}).value, 0);
    EXPECT_EQ(query_orphans(dir_).value.size(), 2u);

    // A list that fails part-way changes nothing: the old rows stay whole.
    EXPECT_EQ(save_refs(dir_, {"b"}).value, 1);
    // RAISE(ABORT) undoes just the failing insert. By then the old rows are deleted and "a" is
    // already inserted, so the state expected below is reached only if the delete and the inserts
    // share one transaction that is rolled back.
    raw_exec("CREATE TRIGGER refuse BEFORE INSERT ON refs WHEN NEW.to_hash='boom' BEGIN SELECT RAISE(ABORT,'no'); END");
    CmdResult broken = save_refs(dir_, {"a", "boom"});
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(raw_column("SELECT from_hash || '>' || to_hash FROM refs ORDER BY rowid"),
              (std::vector<std::string>{"other>zz", "project>b"}));
    EXPECT_EQ(query_orphans(dir_).value, Json::parse(R"([["a","bg","甲 <img src=x onerror=alert(1)>"]])"));
}

TEST_F(AssetStore, CommandsThroughTheDispatcher) {
    test::RecordingEnv env;
    // Argument names are part of the command interface: the dispatcher is given "dataUrl" in this
    // spelling, and "hashes" as a list further down.
    Json args = {{"dir", dir_}, {"hash", "k-3"}, {"dataUrl", "data:image/webp;base64," + base64_encode("abc")}};
    CmdResult put = dispatch_command_text("save_asset", args.dump(), env);
    ok(put);
    EXPECT_TRUE(put.value.is_null());
    CmdResult get = dispatch_command_text("load_asset", Json{{"dir", dir_}, {"hash", "k-3"}}.dump(), env);
    EXPECT_EQ(get.value, "data:image/webp;base64," + base64_encode("abc"));
    ok(dispatch_command_text("save_asset_meta", Json{{"dir", dir_}, {"hash", "k-3"}, {"kind", "image"}, {"name", "N"}}.dump(), env));
    EXPECT_EQ(dispatch_command_text("query_assets", Json{{"dir", dir_}, {"kind", "image"}, {"keyword", "n"}}.dump(), env).value,
              Json::parse(R"([["k-3","image","N"]])"));
    EXPECT_EQ(dispatch_command_text("save_refs", Json{{"dir", dir_}, {"hashes", {"k-3"}}}.dump(), env).value, 1);
    // The result is empty because save_refs has just named the one asset that has metadata.
    EXPECT_EQ(dispatch_command_text("query_orphans", Json{{"dir", dir_}}.dump(), env).value, Json::array());
    EXPECT_TRUE(dispatch_command_text("ensure_asset_db", Json{{"dir", dir_}}.dump(), env).ok);
}

TEST_F(AssetStore, BytesMakeTheSameFilesAndRowsAsDataUrls) {
    // The bytes road and the data-URL road must leave identical folders.
    const std::string bytes = bytes_0_to_255();
    std::string other = (root_ / "other_assets").string();
    const std::pair<const char*, const char*> cases[] = {
        {"b1-7", "image/png"}, {"b2-1", "IMAGE/PNG"}, {"b3-1", "audio/mpeg"}, {"b4-1", "video/webm"},
    };
    for (const auto& [hash, mime] : cases) {
        ok(save_asset(dir_, hash, std::string("data:") + mime + ";base64," + base64_encode(bytes)));
        ok(save_asset_bytes(other, std::string(hash), mime, bytes));
    }
    for (const auto& e : fs::directory_iterator(dir_)) {
        // Two databases with equal rows need not be equal byte for byte, so meta.db is left out
        // here and its rows are compared through a query instead.
        if (e.path().filename() == "meta.db") continue;
        EXPECT_EQ(slurp(e.path()), slurp(fs::path(other) / e.path().filename())) << e.path();
    }
    const std::string rows = "SELECT hash||'|'||ext||'|'||size||'|'||mime FROM assets ORDER BY hash";
    auto mine = raw_column(rows);
    // raw_column reads the database below dir_, so the two paths change places for one query. The
    // second swap has to follow before the loads further down, which expect the first folder
    // again.
    dir_.swap(other);
    EXPECT_EQ(raw_column(rows), mine);
    dir_.swap(other);
    // Read back as bytes: the same bytes and the type load_asset puts in
    // its data URL; a type that cannot go in a header is refused (the page
    // then reads the data URL).
    CmdResult back = load_asset_bytes(dir_, "b2-1");
    ok(back);
    EXPECT_TRUE(back.binary);
    EXPECT_EQ(back.bytes, bytes);
    EXPECT_EQ(back.bytes_type, "IMAGE/PNG");
    // The escape puts a real line break into the stored type. Used as a header value it would end
    // that line and begin another one.
    raw_exec("UPDATE assets SET mime='image/png\nX-Evil: 1' WHERE hash='b1-7'");
    EXPECT_FALSE(load_asset_bytes(dir_, "b1-7").ok);
    EXPECT_FALSE(load_asset_bytes(dir_, "missing-1").ok);
    EXPECT_FALSE(save_asset_bytes(dir_, std::string("../up-1"), "image/png", bytes).ok);
}

// What the page makes of a filled text: the composed answer as it arrives
// over the road that cannot hand files over.
std::string filled(const std::string& dir, const std::vector<std::string>& parts, bool* ascii = nullptr) {
    // An early return follows the failed expectation because the composed answer is dereferenced
    // next. The ascii flag has to be read before encode_answer, which takes r by move. The answer
    // may carry the text either raw or as a JSON string, and both forms are brought back to the
    // plain text.
    CmdResult r = fill_asset_refs(dir, parts);
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok) return {};
    EXPECT_TRUE(r.composed);
    if (ascii) *ascii = r.composed->ascii;
    WireAnswer a = encode_answer(std::move(r));
    EXPECT_EQ(a.status, 200) << a.body;
    return a.raw_text ? a.body : Json::parse(a.body).get<std::string>();
}

TEST_F(AssetStore, FilledTextsHoldWhatLoadAssetGivesForEachKey) {
    const std::string bytes = bytes_0_to_255();
    // The text combines a character beyond ASCII, quotes, a backslash and a NUL, which JSON has to
    // escape or which would cut a C string short. The NUL is added as a separate string because a
    // literal would end at it.
    const std::string text = "\xe6\xb1\x89 \"quoted\" \\ and NUL:" + std::string(1, '\0');
    ok(save_asset_bytes(dir_, std::string("png-1"), "image/png", bytes));
    ok(save_asset_bytes(dir_, std::string("big-2"), "audio/wav", std::string(3 << 20, 'w') + bytes));
    ok(save_asset_bytes(dir_, std::string("txt-3"), kCarrierMime, text));
    // These two bytes are not valid UTF-8. Saving them succeeds, but a fill that uses this key
    // must fail, as the refused list below checks.
    ok(save_asset_bytes(dir_, std::string("bad-4"), kCarrierMime, "\xff\xfe"));
    auto url = [&](const char* key) { return load_asset(dir_, key).value.get<std::string>(); };

    bool ascii = false;
    // Parts alternate between literal text and key, starting and ending with text, so their number
    // is odd. A lone medium therefore has an empty text on each side.
    EXPECT_EQ(filled(dir_, {"", "png-1", ""}, &ascii), url("png-1"));
    EXPECT_TRUE(ascii);
    EXPECT_EQ(filled(dir_, {"linear-gradient(#000,#fff), url('", "big-2", "'), url(", "png-1", ")"}, &ascii),
              "linear-gradient(#000,#fff), url('" + url("big-2") + "'), url(" + url("png-1") + ")");
    EXPECT_TRUE(ascii);
    // A carried text comes back as itself; the whole is then no longer ASCII.
    EXPECT_EQ(filled(dir_, {"a ", "txt-3", " \xe2\x80\xa6 ", "png-1", ""}, &ascii), "a " + text + " \xe2\x80\xa6 " + url("png-1"));
    EXPECT_FALSE(ascii);

    // Anything not held as it should be fails the whole text.
    const std::vector<std::vector<std::string>> refused = {
        {"url(", "missing-1", ")"}, {"url(", "../up-1", ")"}, {"", "bad-4", ""}, {"url(", "png-1"}, {},
    };
    // Besides unknown, malformed and undecodable keys, the list holds a key without a closing text
    // and an empty list; both break the rule that the number of parts is odd.
    for (const auto& parts : refused) EXPECT_FALSE(fill_asset_refs(dir_, parts).ok) << parts.size();
    EXPECT_FALSE(fill_asset_refs((root_ / "nowhere").string(), {"", "png-1", ""}).ok);

    // A medium that changes length after it was opened is not passed off as
    // the one named.
    CmdResult r = fill_asset_refs(dir_, {"", "png-1", ""});
    ASSERT_TRUE(r.ok);
    // Appending writes to the same file that the fill looked at, so its length differs by the time
    // encode_answer reads the content. The fill itself has succeeded; the failure can surface only
    // at this later step.
    std::ofstream(fs::path(dir_) / "png-1.png", std::ios::app) << "more";
    WireAnswer a = encode_answer(std::move(r));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "a medium changed while it was read");
}

TEST(AssetKeys, TheHostNamesAMediumAsThePageDoes) {
    // Keys the page computes for these data URLs (SHA-256 of the text in
    // base 36, "-", its length in base 36), across the slices the host hashes.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const struct {
        const char* mime;
        std::string bytes;
        const char* key;
    } cases[] = {
        {"image/png", all, "18jdtmw19f4r7i1l2273o13zaiy61q5ejek1159m3f14l8ycp1e79dwf-a6"},
        {"audio/ogg", "", "15rzctz004k4yz1hud9ef1pjy33y0yb0ql01qwlj360t9wcoa0yin7kl-m"},
        {"image/png", std::string(1, '\x07'), "1fheobz0c1qez30d5fmsg0x19pzj099xvoh169f7y21ph3d1z1o5r17i-q"},
        {"video/webm", std::string("\x01\x02", 2), "03qd11t08g8vrf1hn88i602vicm40buju001dda9bj0r5lpd60vzwiy6-r"},
        {"image/png", std::string(3 * 65536 + 5, '\x09'), "0x9h64303560p5065oscm1tx1vqs069mg9i0td59gy09kjp671tgcdhg-5mam"},
    };
    // The part after "-" can be checked by hand. For the first case "data:image/png;base64," has
    // 22 characters and 256 bytes encode to 344, together 366 = 10 * 36 + 6, written "a6". The
    // empty audio/ogg leaves just its 22-character head, "m". In the last case 196613 bytes give
    // 262152 + 22 = 262174, "5mam".
    for (const auto& c : cases) EXPECT_EQ(media_key_of(c.mime, c.bytes), c.key) << c.mime << " " << c.bytes.size();
}

TEST_F(AssetStore, AMediumSentWithoutAKeyIsStoredUnderThePagesKey) {
    const std::string bytes = bytes_0_to_255();
    // Without a key the store computes one and returns it as the value, so the caller learns the
    // name to load by. It is the same key that the first case of the key test expects for these
    // bytes.
    CmdResult r = save_asset_bytes(dir_, std::nullopt, "image/png", bytes);
    ok(r);
    EXPECT_EQ(r.value, "18jdtmw19f4r7i1l2273o13zaiy61q5ejek1159m3f14l8ycp1e79dwf-a6");
    EXPECT_EQ(load_asset(dir_, r.value.get<std::string>()).value, "data:image/png;base64," + base64_encode(bytes));
    // A type the key could not be computed for alike is refused.
    for (const char* mime : {"", "image/p\xC3\xA9ng", "a;b", "a b\n"})
        EXPECT_FALSE(save_asset_bytes(dir_, std::nullopt, mime, bytes).ok) << mime;
}

TEST_F(AssetStore, ABatchStoresEachMediumAsItsOwnCommandWould) {
    const std::string a = bytes_0_to_255();
    const std::string b(3 * 65536 + 5, '\x09');
    const std::string c(5u << 20, '\x5a');
    // The list contains a refused type in the middle and the first medium twice. Answers must keep
    // the order and number of the input, so that a caller can match them by position.
    CmdResult r = save_asset_batch(dir_, {{"image/png", a}, {"audio/ogg", ""}, {"a;b", a}, {"video/webm", c},
                                          {"image/png", a}, {"image/png", b}});
    ok(r);
    ASSERT_TRUE(r.value.is_array());
    ASSERT_EQ(r.value.size(), 6u);
    EXPECT_EQ(r.value[0], "18jdtmw19f4r7i1l2273o13zaiy61q5ejek1159m3f14l8ycp1e79dwf-a6");
    EXPECT_EQ(r.value[1], "15rzctz004k4yz1hud9ef1pjy33y0yb0ql01qwlj360t9wcoa0yin7kl-m");
    // A refused medium answers its reason and leaves the others stored.
    EXPECT_EQ(r.value[2], (Json{{"error", "a medium without a key needs a plain MIME type"}}));
    // Equal type and bytes give an equal key, so the repeated medium gets the same answer and
    // shares one file.
    EXPECT_EQ(r.value[4], r.value[0]);
    EXPECT_EQ(r.value[5], "0x9h64303560p5065oscm1tx1vqs069mg9i0td59gy09kjp671tgcdhg-5mam");

    // The same files and rows, one command per medium.
    const std::string one = (root_ / "one_by_one").string();
    for (const auto& [mime, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"image/png", a}, {"audio/ogg", ""}, {"video/webm", c}, {"image/png", b}}) {
        CmdResult single = save_asset_bytes(one, std::nullopt, mime, bytes);
        ok(single);
        EXPECT_EQ(load_asset(dir_, single.value.get<std::string>()).value,
                  load_asset(one, single.value.get<std::string>()).value);
    }
    auto files = [](const std::string& d) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(d)) {
            const std::string name = e.path().filename().string();
            // The prefix test also leaves out companion files of the database such as
            // "meta.db-journal", while a leftover temporary file with another name would still be
            // counted.
            if (name.rfind("meta.db", 0) != 0) out[name] = slurp(e.path());
        }
        return out;
    };
    EXPECT_EQ(files(dir_), files(one));
    EXPECT_EQ(files(dir_).size(), 4u);  // no temporary file left behind
    std::vector<std::string> keys;
    // Five of the six answers are keys, and one of these occurs twice, so the info below has four
    // entries.
    for (const auto& k : r.value)
        if (k.is_string()) keys.push_back(k.get<std::string>());
    EXPECT_EQ(kit_media_info(dir_, keys).value, kit_media_info(one, keys).value);
    EXPECT_EQ(kit_media_info(dir_, keys).value.size(), 4u);

    ok(r = save_asset_batch(dir_, {}));
    EXPECT_EQ(r.value, Json::array());
    // A folder that cannot be made is refused before anything is written.
    std::ofstream(root_ / "plain_file") << "x";
    EXPECT_FALSE(save_asset_batch((root_ / "plain_file" / "sub").string(), {{"image/png", a}}).ok);
}

TEST_F(AssetStore, CopiesWhatTheSourceHoldsAsASaveWouldWriteIt) {
    const std::string to = (root_ / "copy_assets").string();
    const std::string bytes = bytes_0_to_255();
    ok(save_asset(dir_, "c1-1", "data:image/png;base64," + base64_encode(bytes)));
    ok(save_asset(dir_, "c2-1", "data:audio/ogg;base64," + base64_encode("ogg")));
    ok(save_asset(dir_, "c3-1", "data:image/png;base64," + base64_encode("linked")));
    ok(save_asset(dir_, "c4-1", "data:image/png;base64," + base64_encode("legacy")));
    // A link in a shared folder is not followed; a legacy row whose type
    // ends in ";base64" is written under the type a load gives back.
    fs::path secret = root_ / "secret.txt";
    std::ofstream(secret) << "private";
    fs::remove(fs::path(dir_) / "c3-1.png");
    fs::create_symlink(secret, fs::path(dir_) / "c3-1.png");
    raw_exec("UPDATE assets SET mime='image/png;base64' WHERE hash='c4-1'");

    // Six hashes go in and three come back, in the order given. The linked file, the hash without
    // a row and the malformed one are passed over without failing the copy of the rest.
    CmdResult r = copy_assets(dir_, to, {"c1-1", "c2-1", "c3-1", "c4-1", "absent-1", "../x"});
    ok(r);
    EXPECT_EQ(r.value, Json::parse(R"(["c1-1","c2-1","c4-1"])"));
    EXPECT_EQ(slurp(fs::path(to) / "c1-1.png"), bytes);
    EXPECT_EQ(slurp(fs::path(to) / "c2-1.ogg"), "ogg");
    // symlink_status looks at the entry itself. A plain exists would follow a link and could miss
    // one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(to) / "c3-1.png")));
    // The copy reads back exactly as the source does.
    for (const char* hash : {"c1-1", "c2-1", "c4-1"}) EXPECT_EQ(load_asset(to, hash).value, load_asset(dir_, hash).value) << hash;
    // The same folder twice is refused before anything is touched; a source
    // without an index copies nothing.
    EXPECT_FALSE(copy_assets(dir_, dir_, {"c1-1"}).ok);
    // A missing source folder is an empty result rather than an error, unlike the same folder
    // given twice.
    EXPECT_EQ(copy_assets((root_ / "none").string(), to, {"c1-1"}).value, Json::array());
    // No temporary files are left in the target.
    for (const auto& e : fs::directory_iterator(to)) EXPECT_EQ(e.path().filename().string().find(".vel-"), std::string::npos);
}

TEST_F(AssetStore, AKilledCopyLeavesNoPartFileUnderAFinalName) {
    // The host killed (SIGKILL) part-way through copying media to a new
    // folder: the source stays whole, and every file of the target that has
    // its final name is whole too (the rest are temporary files).
    const std::string to = (root_ / "new_assets").string();
    std::vector<std::string> hashes;
    // Twelve media of 8 MiB make 96 MiB to copy, so that the copy is likely to be still under way
    // when the signal arrives. The varied content shows up a short or misplaced block, and the
    // changed first byte makes each medium differ from the others.
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
    for (int k = 0; k < 12; ++k) {
        big[0] = static_cast<char>(k);
        std::string hash = "m" + std::to_string(k) + "-1";
        ok(save_asset(dir_, hash, "data:video/webm;base64," + base64_encode(big)));
        hashes.push_back(hash);
    }
    // The snapshot includes meta.db, so the copy must leave the source's database unchanged byte
    // for byte as well.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_)) before[e.path().filename().string()] = slurp(e.path());
    // The child must leave through _exit: returning from here would run the rest of the tests a
    // second time and let its TearDown delete the folder the parent still checks.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        copy_assets(dir_, to, hashes);
        _exit(0);
    }
    // Waits up to about two seconds, 2000 steps of 1 ms, for the target folder to appear, then 20
    // ms more so that some media are in progress. Should the child have finished already, it
    // remains unreaped until waitpid, so its process number cannot have gone to another process.
    for (int i = 0; i < 2000 && !fs::exists(to); ++i) usleep(1000);
    usleep(20000);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child's end before looking at the target rules out writes during the
    // comparison.
    waitpid(child, &status, 0);
    for (const auto& [name, bytes] : before) EXPECT_EQ(slurp(fs::path(dir_) / name), bytes) << name;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(to, ec)) {
        std::string name = e.path().filename().string();
        if (name == "meta.db" || name.find(".vel-") != std::string::npos || name.find("-journal") != std::string::npos) continue;
        // The assertion comes before before[name], because operator[] on a map would quietly
        // insert an empty entry for an unknown name.
        ASSERT_TRUE(before.count(name)) << name;
        EXPECT_EQ(slurp(e.path()), before[name]) << name;
    }
}

// Base64 a bit at a time, to hold the encoder's faster ways against.
std::string plain_base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // At most 12 bits are pending at once, four left over plus eight new ones, so older bits may
    // fall off the top of acc unnoticed and the mask 63 hides the rest. For "a", 01100001, the
    // loop emits 011000 = 24, 'Y', and keeps 01; the final step shifts that to 010000 = 16, 'Q',
    // and padding completes "YQ==".
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(abc[(acc >> bits) & 63]);
        }
    }
    if (bits) out.push_back(abc[(acc << (6 - bits)) & 63]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

TEST(AssetBase64, RoundTripsEveryLengthAndByte) {
    const std::string all = bytes_0_to_255();
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed.push_back(static_cast<char>((i * 7919) ^ (i >> 3)));
    // Lengths from 0 to 100 cover each remainder of three and both short and longer runs. The
    // table is doubled because a start at 255 with 100 bytes reaches position 355, past the end of
    // a single copy.
    for (size_t n = 0; n <= 100; ++n) {
        for (size_t from : {size_t(0), size_t(1), size_t(255)}) {
            std::string in = (all + all).substr(from, n);
            EXPECT_EQ(base64_encode(in), plain_base64(in)) << n << " from " << from;
        }
    }
    EXPECT_EQ(base64_encode(mixed), plain_base64(mixed));
    std::string appended = "head,";
    // The head of five characters must stay in place, and the encoding must start afresh after it,
    // whatever the length already there.
    base64_append(appended, mixed);
    EXPECT_EQ(appended, "head," + plain_base64(mixed));
    for (size_t n = 0; n <= 7; ++n) {
        std::string in = all.substr(250 - n, n);
        std::string enc = base64_encode(in);
        EXPECT_EQ(enc.size() % 4, 0u);
        std::string out;
        // base64_decode returns an error text, and an empty one means success; the bytes arrive
        // through the second argument.
        ASSERT_EQ(base64_decode(enc, out), "") << enc;
        EXPECT_EQ(out, in);
    }
    std::string out;
    ASSERT_EQ(base64_decode(base64_encode(all), out), "");
    EXPECT_EQ(out, all);
    // Fixed values for no, one and two padding characters keep the check from resting solely on
    // plain_base64, which could share a mistake with the encoder.
    EXPECT_EQ(base64_encode("abc"), "YWJj");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("a"), "YQ==");
}

}  // namespace
}  // namespace vel
