/*
 * Keeps media in a folder as files named <hash>.<ext> and indexes them in a SQLite meta.db beside
 * them. The savers turn a data URL or raw bytes into a file and then a row of assets; the loaders
 * go the other way, from the key to the row, and from its ext to the file. asset_meta carries the
 * kind and name that searches use, and refs lists the keys the project uses, so orphans are the
 * asset_meta rows that refs does not name. Commands open their own connection, so what one call
 * leaves for the next is on disk only. save_refs has to run with the current list before
 * query_orphans gives a current answer.
 */
#include "asset_store.h"

#include "files.h"
#include "handed_files.h"
#include "kv_store.h"
#include "sqlite_db.h"

#include <glib.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

constexpr const char* kDbName = "meta.db";
// Given by stored_asset when the index has no row for a key, to tell a missing medium from a
// failing database.
constexpr const char* kNoRow = "Query returned no rows";

// Run at every opening through open_with_tables, so each statement must be harmless on a database
// that already has its tables. Changing a column here does not alter an existing meta.db. hash is
// the primary key of the first two tables, which is what INSERT OR REPLACE relies on; refs has no
// key.
constexpr std::array<const char*, 3> kCreateTables = {
    "CREATE TABLE IF NOT EXISTS assets(hash TEXT PRIMARY KEY, ext TEXT NOT NULL, size INTEGER, mime TEXT)",
    "CREATE TABLE IF NOT EXISTS asset_meta(hash TEXT PRIMARY KEY, kind TEXT, name TEXT, mtime INTEGER)",
    "CREATE TABLE IF NOT EXISTS refs(from_hash TEXT, to_hash TEXT)",
};

std::string db_path(const std::string& dir) { return (fs::path(dir) / kDbName).string(); }

// Creates the folder with its parents. "" or the OS error text.
std::string make_dir(const std::string& dir) {
    // Without this stop an empty folder name would make db_path give plain "meta.db", a file in
    // the current directory.
    if (dir.empty()) return io_err_text(ENOENT);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return io_err_text(ec);
    return {};
}

// Creates the folder and opens meta.db with its three tables.
std::string open_with_tables(SqliteDb& db, const std::string& dir) {
    // The folder comes first because SQLite creates a database file but not the directories above
    // it.
    if (auto err = make_dir(dir); !err.empty()) return err;
    if (auto err = db.open(db_path(dir), true); !err.empty()) return err;
    for (const char* sql : kCreateTables) {
        if (auto err = db.exec(sql); !err.empty()) return err;
    }
    return {};
}


// Collects [hash, kind, name] rows; rows whose columns are not texts are
// skipped.
CmdResult asset_rows(SqliteDb& db, SqlStmt& st) {
    Json rows = Json::array();
    for (;;) {
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
        // An error part-way drops the rows read so far: the caller gets the whole list or a
        // failure.
        if (rc != SQLITE_ROW) return CmdResult::failure(db.error());
        auto hash = column_text(st.get(), 0);
        auto kind = column_text(st.get(), 1);
        auto name = column_text(st.get(), 2);
        if (!hash || !kind || !name) continue;
        rows.push_back(Json::array({std::move(*hash), std::move(*kind), std::move(*name)}));
    }
    return CmdResult::success(std::move(rows));
}

// Lets the reading commands answer an empty list for a folder that has no index yet, instead of
// creating one or failing. An error while looking counts as "not there".
bool db_exists(const std::string& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(db_path(dir), ec);
}

// Strips the prefix as often as it is repeated: "data:data:image/png" becomes "image/png". The
// result is a view into the argument.
std::string_view strip_leading_data(std::string_view s) {
    while (s.substr(0, 5) == "data:") s.remove_prefix(5);
    return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An extension read back from meta.db names a file inside the folder too.
bool safe_ext(const std::string& ext) {
    // Letters and digits only, so no dot or slash can turn <hash>.<ext> into a path to another
    // place. All the results of asset_ext_for_mime pass this test.
    if (ext.empty() || ext.size() > 16) return false;
    for (char c : ext) {
        if (!g_ascii_isalnum(c)) return false;
    }
    return true;
}

// SQLite's own lower() folds ASCII only; the keyword is folded with GLib, so
// the names are too, by the same rule.
void utf8_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL, as with SQLite's own lower(), so a row without a name does not match any
    // LIKE pattern.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is asked for before its length: sqlite3_value_text may convert the value, and the
    // byte count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    if (!text) {
        sqlite3_result_null(ctx);
        return;
    }
    if (!g_utf8_validate_len(text, static_cast<gsize>(n), nullptr)) {
        sqlite3_result_text(ctx, text, n, SQLITE_TRANSIENT);  // left as it is
        return;
    }
    // The folded copy may differ in length from the original, so SQLite measures it up to its NUL
    // (-1). It takes ownership of the copy and releases it with g_free.
    gchar* lower = g_utf8_strdown(text, n);
    sqlite3_result_text(ctx, lower, -1, g_free);
}

}  // namespace

// ---- pieces ----

std::string asset_ext_for_mime(std::string_view mime) {
    // Looks for substrings in a fixed order and the first hit wins: "image/svg+xml" gives "svg",
    // "IMAGE/JPEG" gives "jpg", and "audio/mpeg" holds none of the words and gives "bin". The
    // result becomes part of file names, so a change here also changes where later saves of the
    // same type go.
    std::string m(mime);
    for (char& c : m) c = g_ascii_tolower(c);
    auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
    if (has("png")) return "png";
    if (has("jpeg") || has("jpg")) return "jpg";
    for (const char* e : {"gif", "webp", "svg", "mp3", "wav", "ogg", "m4a", "mp4", "webm", "avi"}) {
        if (has(e)) return e;
    }
    return "bin";
}

// Returns "" for a usable key, otherwise the message to show. A key becomes a file name, so only 1
// to 128 ASCII letters, digits, "-" and "_" pass; dots and slashes would let it point elsewhere.
std::string asset_hash_refusal(const std::string& hash) {
    bool ok = !hash.empty() && hash.size() <= 128;
    for (char c : hash) {
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_')) ok = false;
    }
    if (ok) return {};
    // The key is quoted back only if it is short and proper text without a NUL, since the message
    // itself has to be valid text.
    if (hash.size() <= 64 && valid_utf8_with_nul(hash.data(), hash.size()) && hash.find('\0') == std::string::npos)
        return "无效的素材哈希：\"" + hash + "\"";
    return "无效的素材哈希";
}

// ---- the commands ----

CmdResult ensure_asset_db(const std::string& dir) {
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
    return CmdResult::success();
}

namespace {

// Writes the decoded bytes of a medium as <hash>.<ext> and indexes them.
// `written`, when given, is a temporary file of the folder already holding
// the bytes (write_temp_beside), moved into place instead of writing them.
CmdResult store_asset(SqliteDb& db, const std::string& dir, const std::string& hash, std::string_view mime,
                      std::string_view bytes, const std::string* written = nullptr) {
    // The file goes into place before its row is written, so a failure in between leaves a file
    // without a row, not a new row that names a missing file. bytes is needed even when `written`
    // is given, because the row's size comes from it.
    std::string ext = asset_ext_for_mime(mime);
    const std::string target = (fs::path(dir) / (hash + "." + ext)).string();
    if (auto err = written ? commit_temp(*written, target) : write_file_atomic(target, bytes); !err.empty())
        return CmdResult::failure(err);

    SqlStmt st(db.get(), "INSERT OR REPLACE INTO assets(hash,ext,size,mime) VALUES(?1,?2,?3,?4)");
    if (!st.ok()) return CmdResult::failure(db.error());
    if (!(st.text(1, hash) && st.text(2, ext) && st.int64(3, static_cast<int64_t>(bytes.size())) && st.text(4, mime)))
        return CmdResult::failure(db.error());
    if (sqlite3_step(st.get()) != SQLITE_DONE) return CmdResult::failure(db.error());
    return CmdResult::success();
}

// Filled only when stored_asset succeeds: ext has then passed safe_ext and mime is not empty.
struct StoredAsset {
    std::string ext;
    std::string mime;  // as the data URL head gives it back
};

// The index row of a stored medium, its MIME type cleaned as load_asset
// gives it back. "" or the error.
std::string stored_asset(SqliteDb& db, const std::string& hash, StoredAsset& out) {
    SqlStmt st(db.get(), "SELECT ext, mime FROM assets WHERE hash=?1");
    if (!st.ok() || !st.text(1, hash)) return db.error();
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return kNoRow;
    if (rc != SQLITE_ROW) return db.error();
    auto e = column_text(st.get(), 0);
    if (!e) return "Invalid column type at index: 0, name: ext";
    // NULL is tested apart from other non-text values only to give it a message of its own.
    if (sqlite3_column_type(st.get(), 1) == SQLITE_NULL) return "Invalid column type Null at index: 0, name: mime";
    auto m = column_text(st.get(), 1);
    if (!m) return "Invalid column type at index: 0, name: mime";
    if (!safe_ext(*e)) return "无效的素材扩展名";

    // Older rows may hold parts of a data URL head around the type. "data:
    // image/png;base64;base64" loses its prefix, then both suffixes, then the space, and leaves
    // "image/png". A value such as "data:;base64" leaves nothing and is refused below.
    std::string_view clean = strip_leading_data(*m);
    while (clean.size() >= 7 && clean.substr(clean.size() - 7) == ";base64") clean.remove_suffix(7);
    while (!clean.empty() && is_space(clean.front())) clean.remove_prefix(1);
    while (!clean.empty() && is_space(clean.back())) clean.remove_suffix(1);
    if (clean.empty()) return "asset mime is empty (legacy db)";
    out.ext = std::move(*e);
    out.mime = std::string(clean);
    return {};
}

// Reads a stored medium's row and bytes. "" or the error.
std::string read_stored(const std::string& dir, const std::string& hash, StoredAsset& row, std::string& bytes) {
    // The key is checked before anything else because it is joined into a file name further down.
    if (auto why = asset_hash_refusal(hash); !why.empty()) return why;
    SqliteDb db;
    if (auto err = db.open(db_path(dir), true); !err.empty()) return err;
    if (auto err = stored_asset(db, hash, row); !err.empty()) return err;
    // The folder may have come with a shared project: its entry is read
    // only as a regular file of the folder itself, never through a link.
    return read_file_in(dir, hash + "." + row.ext, bytes);
}

}  // namespace

CmdResult save_asset(const std::string& dir, const std::string& hash, const std::string& data_url) {
    if (auto why = asset_hash_refusal(hash); !why.empty()) return CmdResult::failure(why);
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);

    std::string_view url(data_url);
    // For "data:image/png;base64,AAAA" the head before the comma gives "image/png" and the payload
    // "AAAA" decodes to three bytes. Type parameters after the first ";" are dropped, and the
    // payload ends at a second comma if there is one.
    size_t comma = url.find(',');
    if (comma == std::string_view::npos) return CmdResult::failure("bad data url");
    std::string_view mime = strip_leading_data(url.substr(0, comma));
    mime = mime.substr(0, mime.find(';'));
    std::string_view payload = url.substr(comma + 1);
    payload = payload.substr(0, payload.find(','));
    std::string bytes;
    if (auto err = base64_decode(payload, bytes); !err.empty()) return CmdResult::failure(err);
    return store_asset(db, dir, hash, mime, bytes);
}

// The key is the SHA-256 of the whole data URL text, written as eight base-36 words, then "-" and
// the text's length in base 36. For "image/png" and three bytes the head has 22 characters and the
// base64 text 4, so the key ends in "-q" (26). Any change to the head, the padding or the digits
// gives other keys for the same medium. Returns "" if hashing fails.
std::string media_key_of(const std::string& mime, std::string_view bytes) {
    const std::string head = "data:" + mime + ";base64,";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return {};
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, head.data(), head.size()) == 1;
    // The base64 text, a slice at a time into one buffer (it stays in the
    // cache): whole groups of three bytes, the rest with its padding at the
    // end.
    constexpr size_t kSlice = 3 * (1 << 14);
    // A slice is 49152 bytes and gives 65536 characters. Its size must stay a multiple of three,
    // or "=" padding would land in the middle of the text and change the digest.
    std::string part(base64_length(kSlice), '\0');
    uint64_t b64_len = 0;
    for (size_t at = 0; ok && at < bytes.size(); at += kSlice) {
        const size_t n = std::min(kSlice, bytes.size() - at);
        base64_encode_to(part.data(), reinterpret_cast<const unsigned char*>(bytes.data() + at), n);
        b64_len += base64_length(n);
        ok = EVP_DigestUpdate(ctx, part.data(), base64_length(n)) == 1;
    }
    unsigned char md[32];
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &n) == 1 && n == 32;
    EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    // Uses do-while so that 0 gives "0" and not an empty string; 71 gives "1z".
    auto base36 = [](uint64_t v) {
        static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string out;
        do {
            out.insert(out.begin(), digits[v % 36]);
            v /= 36;
        } while (v);
        return out;
    };
    std::string key;
    for (int i = 0; i < 8; ++i) {
        // The digest is read as big-endian 32-bit words. Such a word needs at most seven base-36
        // digits, as 36^6 is below 2^32 and 36^7 above it, so 7 - d.size() cannot go below zero.
        // With the padding, 71 becomes "000001z" and the eight words always take 56 characters.
        uint32_t w = (uint32_t(md[4 * i]) << 24) | (uint32_t(md[4 * i + 1]) << 16) | (uint32_t(md[4 * i + 2]) << 8) |
                     uint32_t(md[4 * i + 3]);
        std::string d = base36(w);
        key += std::string(7 - d.size(), '0') + d;
    }
    return key + "-" + base36(head.size() + b64_len);
}

namespace {

// The same type save_asset reads from a data URL head.
std::string_view plain_type(std::string_view mime) {
    // A view into the argument, so the string passed in must outlive the result.
    std::string_view m = strip_leading_data(mime);
    return m.substr(0, m.find(';'));
}

constexpr const char* kNeedsPlainMime = "a medium without a key needs a plain MIME type";

// ";" and "," are refused because media_key_of puts the type straight before ";base64,", where
// either would shift the borders of the head.
bool plain_mime(const std::string& mime) {
    if (mime.empty()) return false;
    for (char c : mime) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == ';' || c == ',')
            return false;
    }
    return true;
}

// A medium named by its key and written under a temporary name of the
// folder, not yet in place; or the reason it was not.
struct Named {
    std::string hash;
    std::string temp;
    // Empty means that hash and temp are both set and the temporary file still waits to be moved
    // into place by store_asset.
    std::string error;
};

// Without a key a medium is named here, by the key the page gives the data
// URL "data:<mime>;base64,<bytes>" (its MIME type printable ASCII). The bytes
// are written (under a temporary name) while they are hashed for their key,
// which names the file last.
Named name_medium(const std::string& dir, const std::string& mime, std::string_view bytes) {
    Named n;
    if (!plain_mime(mime)) {
        n.error = kNeedsPlainMime;
        return n;
    }
    // The thread writes only n.hash while this one writes n.error and n.temp, so no lock is
    // needed, but n.hash may be read only after the join. An exception leaving the thread function
    // would end the process, so it is turned into an empty hash.
    std::thread hasher([&] {
        try {
            n.hash = media_key_of(mime, bytes);
        } catch (...) {
            n.hash.clear();
        }
    });
    std::string ext = asset_ext_for_mime(plain_type(mime));
    // The key is not known yet, so the file is written beside the stand-by name "medium.<ext>";
    // store_asset gives it the real one.
    n.error = write_temp_beside((fs::path(dir) / ("medium." + ext)).string(), bytes, n.temp);
    // Joined before the error is looked at: the thread uses n, mime and bytes, and a std::thread
    // destroyed while joinable ends the process.
    hasher.join();
    if (!n.error.empty()) return n;
    std::string why = n.hash.empty() ? "SHA-256 failed" : asset_hash_refusal(n.hash);
    if (!why.empty()) {
        // The bytes were written but have no usable name, and the caller sees only the error, so
        // the temporary file is removed here.
        unlink(n.temp.c_str());
        n.error = why;
    }
    return n;
}

}  // namespace

CmdResult save_asset_bytes(const std::string& dir, const std::optional<std::string>& given, const std::string& mime,
                           std::string_view bytes) {
    // With a key given, the bytes are written straight under it; without one, name_medium works
    // out the key and writes them first. Either way the key is the value of a successful answer.
    std::string_view m = plain_type(mime);
    if (given) {
        if (auto why = asset_hash_refusal(*given); !why.empty()) return CmdResult::failure(why);
        SqliteDb db;
        if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
        CmdResult r = store_asset(db, dir, *given, m, bytes);
        if (r.ok) r.value = *given;
        return r;
    }
    // name_medium tests this too, but asking here refuses a bad type before the folder and its
    // database are created.
    if (!plain_mime(mime)) return CmdResult::failure(kNeedsPlainMime);
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
    Named n = name_medium(dir, mime, bytes);
    if (!n.error.empty()) return CmdResult::failure(n.error);
    CmdResult r = store_asset(db, dir, n.hash, m, bytes, &n.temp);
    if (r.ok) r.value = n.hash;
    return r;
}

CmdResult save_asset_batch(const std::string& dir, const std::vector<NewMedium>& items) {
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
    // Sized once, before any worker starts: each worker fills only its own slot, so the vector
    // needs no lock as long as it is not resized.
    std::vector<Named> named(items.size());
    // A few media at a time, each on two threads (its hash, its file).
    const size_t wave = std::max<size_t>(2, std::thread::hardware_concurrency() / 2);
    // With 8 hardware threads a wave is 4 media, so 10 items run as 4, 4 and 2. If the thread
    // count is unknown (0), the wave is 2.
    for (size_t start = 0; start < items.size(); start += wave) {
        std::vector<std::thread> workers;
        const size_t end = std::min(items.size(), start + wave);
        for (size_t i = start; i < end; i++) {
            workers.emplace_back([&, i] {
                try {
                    named[i] = name_medium(dir, items[i].mime, items[i].bytes);
                } catch (const std::exception& e) {
                    named[i].error = e.what();
                }
            });
        }
        for (auto& t : workers) t.join();
    }
    // The rows go in with one commit; each file is in place before its row.
    const bool batched = sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    // One entry per item, in the order given: the key, or an object with "error". A medium that
    // fails does not stop the others. If BEGIN did not succeed, each row commits by itself and the
    // COMMIT below is skipped.
    Json out = Json::array();
    for (size_t i = 0; i < items.size(); i++) {
        std::string error = std::move(named[i].error);
        if (error.empty()) {
            CmdResult r = store_asset(db, dir, named[i].hash, plain_type(items[i].mime), items[i].bytes, &named[i].temp);
            if (r.ok) {
                out.push_back(named[i].hash);
                continue;
            }
            error = r.error;
        }
        out.push_back(Json{{"error", error}});
    }
    // If the commit fails, the whole call fails, even for media whose files are already in place,
    // because their rows are lost.
    if (batched && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string err = db.error();
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return CmdResult::failure(err);
    }
    return CmdResult::success(std::move(out));
}

CmdResult load_asset(const std::string& dir, const std::string& hash) {
    StoredAsset row;
    std::string bytes;
    if (auto err = read_stored(dir, hash, row, bytes); !err.empty()) return CmdResult::failure(err);
    std::string out = "data:";
    // The 8 is the length of ";base64,". Reserving the full size keeps a large medium from being
    // copied again as the text grows.
    out.reserve(out.size() + row.mime.size() + 8 + base64_length(bytes.size()));
    out.append(row.mime);
    out.append(";base64,");
    base64_append(out, bytes);
    return CmdResult::success(std::move(out));
}

CmdResult fill_asset_refs(const std::string& dir, const std::vector<std::string>& parts) {
    // The parts alternate text, key, text, so n keys make 2n+1 parts. An empty list is even and is
    // refused here too, which makes parts[0] valid below.
    if (parts.size() % 2 == 0) return CmdResult::failure("parts: texts with a key between each two");
    SqliteDb db;
    if (auto err = db.open(db_path(dir), true); !err.empty()) return CmdResult::failure(err);
    auto c = std::make_shared<ComposedText>();
    // text gathers everything up to the next file. {"a", key, "b"} with a PNG gives the texts
    // "adata:image/png;base64," and "b" with one file between them; with a carried text it gives a
    // single text and no file. There is always one more text than files.
    std::string text = parts[0];
    for (size_t i = 1; i < parts.size(); i += 2) {
        const std::string& key = parts[i];
        if (auto why = asset_hash_refusal(key); !why.empty()) return CmdResult::failure(why);
        StoredAsset row;
        if (auto err = stored_asset(db, key, row); !err.empty()) return CmdResult::failure(key + ": " + err);
        if (row.mime == kCarrierMime) {
            // A carried text comes back as itself, so it must be a text.
            std::string bytes;
            if (auto err = read_file_in(dir, key + "." + row.ext, bytes); !err.empty())
                return CmdResult::failure(key + ": " + err);
            if (!is_valid_utf8(bytes)) return CmdResult::failure(key + ": the carried text is not UTF-8");
            text += bytes;
        } else {
            // The file itself goes: whoever takes the answer reads it.
            int fd = -1;
            uint64_t size = 0;
            if (auto err = open_file_in(dir, key + "." + row.ext, fd, size); !err.empty())
                return CmdResult::failure(key + ": " + err);
            // files and sizes grow together, so the same index in both means the same medium.
            c->files.emplace_back(fd);
            c->sizes.push_back(size);
            text += "data:" + row.mime + ";base64,";
            c->texts.push_back(std::move(text));
            text.clear();
        }
        text += parts[i + 1];
    }
    c->texts.push_back(std::move(text));
    for (const auto& t : c->texts) c->ascii = c->ascii && is_ascii(t);
    return CmdResult::of_composed(std::move(c));
}

CmdResult load_asset_bytes(const std::string& dir, const std::string& hash) {
    StoredAsset row;
    std::string bytes;
    if (auto err = read_stored(dir, hash, row, bytes); !err.empty()) return CmdResult::failure(err);
    // The type travels in a header: only a plain one does (the page reads
    // any other through load_asset).
    for (char c : row.mime) {
        // Spaces are refused here as well: "audio/ogg; codecs=opus" fails, while
        // "audio/ogg;codecs=opus" passes.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return CmdResult::failure("asset mime is not a plain header value");
    }
    return CmdResult::of_bytes(std::move(bytes), std::move(row.mime));
}

CmdResult copy_assets(const std::string& from, const std::string& to, const std::vector<std::string>& hashes) {
    Json copied = Json::array();
    // A source without an index is not an error: nothing is copied, and the empty list says so.
    if (from.empty() || !db_exists(from)) return CmdResult::success(std::move(copied));
    std::error_code ec;
    // Compares the real folders, not their spelling, so two paths to one folder are caught before
    // a file is copied onto itself. If the target does not exist yet, the call reports an error in
    // ec and returns false, and copying goes on.
    if (!to.empty() && fs::equivalent(from, to, ec)) return CmdResult::failure("素材夹与来源相同");
    SqliteDb src;
    if (auto err = src.open(db_path(from), false); !err.empty()) return CmdResult::failure(err);
    SqliteDb dst;
    if (auto err = open_with_tables(dst, to); !err.empty()) return CmdResult::failure(err);
    for (const auto& hash : hashes) {
        // Trouble with a single medium (a bad key, no row, a file that cannot be copied) only
        // leaves it out of the answer. Trouble with the target database ends the call.
        if (!asset_hash_refusal(hash).empty()) continue;
        StoredAsset row;
        if (!stored_asset(src, hash, row).empty()) continue;  // not held there: the page sends it
        // Named and indexed as save_asset names and indexes the data URL
        // load_asset gives for it.
        std::string ext = asset_ext_for_mime(row.mime);
        uint64_t size = 0;
        // Read under the extension its row names, but written under the one derived from the type:
        // a row with ext "jpeg" and type "image/jpeg" arrives as <hash>.jpg. The row follows only
        // after the copy has succeeded.
        if (auto err = copy_file_in(from, hash + "." + row.ext, (fs::path(to) / (hash + "." + ext)).string(), size);
            !err.empty())
            continue;
        SqlStmt st(dst.get(), "INSERT OR REPLACE INTO assets(hash,ext,size,mime) VALUES(?1,?2,?3,?4)");
        if (!st.ok()) return CmdResult::failure(dst.error());
        if (!(st.text(1, hash) && st.text(2, ext) && st.int64(3, static_cast<int64_t>(size)) && st.text(4, row.mime)))
            return CmdResult::failure(dst.error());
        if (sqlite3_step(st.get()) != SQLITE_DONE) return CmdResult::failure(dst.error());
        copied.push_back(hash);
    }
    return CmdResult::success(std::move(copied));
}

CmdResult save_asset_meta(const std::string& dir, const std::string& hash, const std::string& kind,
                          const std::string& name) {
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
    // Saving again replaces the whole row and renews mtime, which moves the medium to the front of
    // query_assets.
    SqlStmt st(db.get(), "INSERT OR REPLACE INTO asset_meta(hash,kind,name,mtime) VALUES(?1,?2,?3,?4)");
    if (!st.ok()) return CmdResult::failure(db.error());
    if (!(st.text(1, hash) && st.text(2, kind) && st.text(3, name) && st.int64(4, now_unix_secs())))
        return CmdResult::failure(db.error());
    if (sqlite3_step(st.get()) != SQLITE_DONE) return CmdResult::failure(db.error());
    return CmdResult::success();
}

CmdResult query_assets(const std::string& dir, const std::string& kind, const std::string& keyword) {
    if (!db_exists(dir)) return CmdResult::success(Json::array());
    SqliteDb db;
    if (auto err = db.open(db_path(dir), false); !err.empty()) return CmdResult::failure(err);

    // Replaces lower() on this connection only, and has to happen before the statement using it is
    // prepared.
    if (sqlite3_create_function_v2(db.get(), "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &utf8_lower,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return CmdResult::failure(db.error());
    gchar* lower = g_utf8_strdown(keyword.data(), static_cast<gssize>(keyword.size()));
    // An empty keyword gives "%%", which matches every name that is not NULL.
    std::string pattern = "%" + std::string(lower ? lower : "") + "%";
    g_free(lower);

    // An empty kind means no filter on it. The pattern is then parameter 1 instead of 2, so the
    // binding below must branch in the same way.
    const char* sql = kind.empty()
                          ? "SELECT hash, kind, name FROM asset_meta WHERE lower(name) LIKE ?1 ORDER BY mtime DESC"
                          : "SELECT hash, kind, name FROM asset_meta WHERE kind=?1 AND lower(name) LIKE ?2 "
                            "ORDER BY mtime DESC";
    SqlStmt st(db.get(), sql);
    if (!st.ok()) return CmdResult::failure(db.error());
    bool bound = kind.empty() ? st.text(1, pattern) : (st.text(1, kind) && st.text(2, pattern));
    if (!bound) return CmdResult::failure(db.error());
    return asset_rows(db, st);
}

CmdResult save_refs(const std::string& dir, const std::vector<std::string>& hashes) {
    SqliteDb db;
    if (auto err = open_with_tables(db, dir); !err.empty()) return CmdResult::failure(err);
    // One transaction: the old list and the new one are never seen half
    // replaced (a kill part-way would report used media as orphans), and one
    // journal commit instead of one per row.
    if (auto err = db.exec("BEGIN IMMEDIATE"); !err.empty()) return CmdResult::failure(err);
    // The message is taken first, because the ROLLBACK would overwrite the connection's last
    // error.
    auto rollback = [&] {
        std::string err = db.error();
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return CmdResult::failure(err);
    };
    if (sqlite3_exec(db.get(), "DELETE FROM refs WHERE from_hash='project'", nullptr, nullptr, nullptr) != SQLITE_OK)
        return rollback();
    int64_t count = 0;
    {
        // The statement lives only in this block, so it is gone before COMMIT runs.
        SqlStmt st(db.get(), "INSERT OR IGNORE INTO refs(from_hash,to_hash) VALUES('project',?1)");
        if (!st.ok()) return rollback();
        for (const auto& h : hashes) {
            if (h.empty()) continue;
            // A statement that has been stepped must be reset before a new value can be bound; on
            // the first pass this does nothing.
            sqlite3_reset(st.get());
            if (!st.text(1, h) || sqlite3_step(st.get()) != SQLITE_DONE) return rollback();
            // Counts the rows inserted, not the distinct keys: "a", "", "a" gives 2, since empty
            // ones are skipped and refs has no unique key.
            ++count;
        }
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back; err already holds the
    // reason.
    if (auto err = db.exec("COMMIT"); !err.empty()) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return CmdResult::failure(err);
    }
    return CmdResult::success(count);
}

CmdResult query_orphans(const std::string& dir) {
    if (!db_exists(dir)) return CmdResult::success(Json::array());
    SqliteDb db;
    if (auto err = db.open(db_path(dir), false); !err.empty()) return CmdResult::failure(err);
    // Only media with an asset_meta row can be reported. IFNULL matters because asset_rows drops
    // rows with a NULL column. A NULL in to_hash would make NOT IN true for no row at all, so refs
    // must hold only real texts, as save_refs writes them.
    SqlStmt st(db.get(),
            "SELECT a.hash, IFNULL(a.kind,''), IFNULL(a.name,'') FROM asset_meta a "
            "WHERE a.hash NOT IN (SELECT DISTINCT to_hash FROM refs) ORDER BY a.mtime DESC");
    if (!st.ok()) return CmdResult::failure(db.error());
    return asset_rows(db, st);
}

}  // namespace vel
