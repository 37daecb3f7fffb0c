/*
 * Answers which stored media an asset folder holds and writes export files in parts made of texts,
 * stored media and sent bytes. A stored medium is found through its row in the folder's meta.db,
 * then through the file named after its key and extension. The parts of one file must come in
 * order: the first starts a temporary file beside the target, later ones append, and the last
 * hands it to commit_temp. That temporary file is the only state the calls share. Errors travel as
 * texts, and an empty text means success.
 */
#include "export_stream.h"

#include "asset_store.h"
#include "export_kit.h"
#include "files.h"
#include "sqlite_db.h"

#include <glib.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

// One answer for a missing index, a missing row, a NULL column and an unusable extension or type;
// a row whose file cannot be opened gets the error of the opening instead.
constexpr const char* kNotHeld = "素材库中没有该素材";
// Bytes read at a time when a stored medium is written as base64 (a
// multiple of 3, so the pieces join without padding in between).
constexpr size_t kEncodeChunk = 3u << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The MIME type as load_asset writes it into the data URL it answers.
std::string clean_mime(std::string_view m) {
    while (m.substr(0, 5) == "data:") m.remove_prefix(5);
    while (m.size() >= 7 && m.substr(m.size() - 7) == ";base64") m.remove_suffix(7);
    while (!m.empty() && is_space(m.front())) m.remove_prefix(1);
    while (!m.empty() && is_space(m.back())) m.remove_suffix(1);
    // For example "data: audio/mpeg ;base64" loses its head and its tail, then the blanks left at
    // both ends, and gives "audio/mpeg".
    return std::string(m);
}

// The extension becomes part of a file name, so letters and digits alone keep out separators and
// dots: "mp3" passes, "tar.gz" and "" do not.
bool safe_ext(const std::string& ext) {
    if (ext.empty() || ext.size() > 16) return false;
    for (char c : ext) {
        if (!g_ascii_isalnum(c)) return false;
    }
    return true;
}

// Opens a regular file of the folder itself for reading, never through a
// link and never waiting on a FIFO. The descriptor, or -1 with `err` set.
int open_in_folder(const std::string& dir, const std::string& name, std::string& err, uint64_t* size = nullptr) {
    int fd = -1;
    if (err = open_entry(dir, name, fd); !err.empty()) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = io_err_text(fstat(fd, &st) != 0 ? errno : EINVAL);
        close(fd);
        return -1;
    }
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The index row and the file of one key, read from an open meta.db.
std::string lookup(SqliteDb& db, const std::string& dir, const std::string& key, StoredMedium& out) {
    if (auto why = asset_hash_refusal(key); !why.empty()) return why;
    std::string ext, mime;
    {
        SqlStmt st(db.get(), "SELECT ext, mime FROM assets WHERE hash=?1");
        if (!st.ok() || !st.text(1, key)) return db.error();
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) return kNotHeld;
        if (rc != SQLITE_ROW) return db.error();
        auto e = column_text(st.get(), 0);
        auto m = sqlite3_column_type(st.get(), 1) == SQLITE_NULL ? std::nullopt : column_text(st.get(), 1);
        if (!e || !m) return kNotHeld;
        ext = std::move(*e);
        mime = clean_mime(*m);
    }
    if (!safe_ext(ext) || mime.empty()) return kNotHeld;
    std::string file = key + "." + ext;
    std::string err;
    uint64_t size = 0;
    int fd = open_in_folder(dir, file, err, &size);
    if (fd < 0) return err;
    // The file was opened only to prove that it can be read and to take its size; write_piece
    // opens it again by the name returned here.
    close(fd);
    out = StoredMedium{std::move(file), std::move(mime), size};
    return "";
}

std::string open_index(SqliteDb& db, const std::string& dir) {
    std::error_code ec;
    fs::path path = fs::path(dir) / "meta.db";
    if (dir.empty() || !fs::is_regular_file(path, ec)) return kNotHeld;
    return db.open(path.string(), false);
}

std::string write_all(int fd, const char* p, size_t n) { return write_fully(fd, std::string_view(p, n)); }

// Copies the rest of `in` to `out`: in the kernel (which clones the blocks
// where the file system can), else through a buffer.
std::string copy_bytes(int in, int out) {
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions, so the loop
        // goes on where the last round stopped and the buffer below can take over midway.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
        if (n == 0) return "";
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean that the kernel cannot copy between these two files. EBADF is among
        // them because copy_file_range refuses an output opened with O_APPEND, which is how
        // write_kit_part opens it for every part but the first.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
        return io_err_text(errno);
    }
    std::string buf(1u << 20, '\0');
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return io_err_text(errno);
        }
        if (n == 0) return "";
        if (auto err = write_all(out, buf.data(), static_cast<size_t>(n)); !err.empty()) return err;
    }
}

// Writes the rest of `in` as base64.
std::string encode_bytes(int in, int out) {
    std::string buf(kEncodeChunk, '\0');
    std::string text(kEncodeChunk / 3 * 4, '\0');
    for (;;) {
        size_t have = 0;
        // read may return less than asked, so the buffer is filled before encoding; a short chunk
        // in the middle would put padding inside the payload.
        while (have < buf.size()) {
            ssize_t n = read(in, buf.data() + have, buf.size() - have);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return io_err_text(errno);
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        if (have == 0) return "";
        base64_encode_to(text.data(), reinterpret_cast<const unsigned char*>(buf.data()), have);
        if (auto err = write_all(out, text.data(), base64_length(have)); !err.empty()) return err;
        if (have < buf.size()) return "";
    }
}

// Writes `bytes` as base64.
std::string encode_sent(int out, std::string_view bytes) {
    std::string text(base64_length(kEncodeChunk), '\0');
    // Slices of kEncodeChunk bytes hold whole groups of three, so padding can appear only in the
    // last slice. Empty input writes nothing.
    for (size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
        const size_t n = std::min(kEncodeChunk, bytes.size() - at);
        base64_encode_to(text.data(), reinterpret_cast<const unsigned char*>(bytes.data() + at), n);
        if (auto err = write_all(out, text.data(), base64_length(n)); !err.empty()) return err;
    }
    return "";
}

std::string write_piece(int fd, const KitPiece& p) {
    if (p.kind == KitPiece::Kind::text) return write_all(fd, p.text.data(), p.text.size());
    if (p.sent) {
        if (p.kind == KitPiece::Kind::bytes) return write_all(fd, p.bytes.data(), p.bytes.size());
        std::string head = "data:" + p.mime + ";base64,";
        if (auto err = write_all(fd, head.data(), head.size()); !err.empty()) return err;
        return encode_sent(fd, p.bytes);
    }
    SqliteDb db;
    if (auto err = open_index(db, p.dir); !err.empty()) return err;
    StoredMedium m;
    if (auto err = lookup(db, p.dir, p.key, m); !err.empty()) return err;
    std::string err;
    int in = open_in_folder(p.dir, m.file, err);
    if (in < 0) return err;
    if (p.kind == KitPiece::Kind::bytes) {
        err = copy_bytes(in, fd);
    } else {
        std::string head = "data:" + m.mime + ";base64,";
        err = write_all(fd, head.data(), head.size());
        if (err.empty()) err = encode_bytes(in, fd);
    }
    close(in);
    return err;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::string find_stored_medium(const std::string& dir, const std::string& key, StoredMedium& out) {
    SqliteDb db;
    if (auto err = open_index(db, dir); !err.empty()) return err;
    return lookup(db, dir, key, out);
}

// An index that cannot be opened gives an empty object and success, and a key whose lookup fails
// is skipped, so the caller learns of a lack from the missing key alone.
CmdResult kit_media_info(const std::string& dir, const std::vector<std::string>& keys) {
    Json out = Json::object();
    SqliteDb db;
    if (!open_index(db, dir).empty()) return CmdResult::success(std::move(out));
    for (const auto& key : keys) {
        StoredMedium m;
        if (!lookup(db, dir, key, m).empty()) continue;
        out[key] = Json{{"mime", m.mime}, {"size", m.size}};
    }
    return CmdResult::success(std::move(out));
}

// Tries the three forms in order, so an item with a string "text" counts as text whatever else it
// holds. The first bad item drops the whole list. err must be empty on entry, since as_of judges
// success by it. Texts are moved out of v and sent bytes stay views, so the request must outlive
// the pieces.
std::vector<KitPiece> kit_pieces_from_json(
    Json& v, const std::function<std::optional<std::string_view>(const Json&)>& bytes_of, std::string& err) {
    std::vector<KitPiece> out;
    if (!v.is_array()) {
        err = "pieces: expected a sequence";
        return {};
    }
    for (auto& item : v) {
        KitPiece p;
        auto text = item.is_object() ? item.find("text") : item.end();
        auto as_of = [&]() {
            const auto& as = item["as"].get_ref<const std::string&>();
            if (as == "bytes") p.kind = KitPiece::Kind::bytes;
            else if (as == "dataUrl") p.kind = KitPiece::Kind::data_url;
            else err = "pieces: unknown form `" + as.substr(0, 20) + "`";
            return err.empty();
        };
        const bool has_as = item.is_object() && item.contains("as") && item["as"].is_string();
        if (item.is_object() && text != item.end() && text->is_string()) {
            p.text = std::move(text->get_ref<std::string&>());
        } else if (has_as && item.contains("asset") && item["asset"].is_string() && item.contains("dir") &&
                   item["dir"].is_string()) {
            if (!as_of()) return {};
            p.key = item["asset"].get<std::string>();
            p.dir = item["dir"].get<std::string>();
        } else if (auto sent = has_as && item.contains("bytes") && item.contains("mime") && item["mime"].is_string()
                                   ? bytes_of(item["bytes"])
                                   : std::nullopt) {
            if (!as_of()) return {};
            // An optional that holds an empty view still counts as sent, so a medium of zero bytes
            // is accepted.
            p.sent = true;
            p.bytes = *sent;
            p.mime = item["mime"].get<std::string>();
            // The type goes into the page as it is: printable, and no
            // separator of a data URL's head.
            bool plain = !p.mime.empty();
            for (char c : p.mime) {
                if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e || c == ';' ||
                    c == ',' || c == '"' || c == '\\' || c == '<')
                    plain = false;
            }
            if (!plain) {
                err = "pieces: a MIME type that is not plain";
                return {};
            }
        } else {
            err = "pieces: expected {text}, {asset, dir, as} or {bytes, mime, as}";
            return {};
        }
        out.push_back(std::move(p));
    }
    return out;
}

CmdResult write_kit_part(const std::string& root, const std::string& sub, const std::string& name,
                         const std::vector<KitPiece>& pieces, bool first, bool last) {
    std::string dir;
    if (auto err = kit_target_dir(root, sub, dir); !err.empty()) return CmdResult::failure(err);
    auto rel = kit_file_rel(name);
    // A refused name is no error: it answers 0 before the folders below are made, so the other
    // files of the export can go on.
    if (!rel) return CmdResult::success(0);
    fs::path target = fs::path(dir) / *rel;
    // A NUL would cut the path short in open, and a name such as "img/" has no file part to write.
    if (has_nul(target.native()) || target.filename().empty()) return CmdResult::failure(io_err_text(EINVAL));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return CmdResult::failure(io_err_text(ec));
    // The temporary file lies in the target's own folder, which keeps the final rename within one
    // file system; "index.html" is built as ".index.html.vel-part".
    fs::path temp = target.parent_path() / ("." + target.filename().string() + ".vel-part");

    // Without O_CREAT a later part fails when the first one never ran or an earlier failure
    // removed the file. O_TRUNC lets a new first part discard what a broken-off export left.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (first ? O_CREAT | O_TRUNC : O_APPEND);
    int fd = open(temp.c_str(), flags, 0600);
    if (fd < 0) return CmdResult::failure(io_err_text(errno));
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CmdResult::failure(io_err_text(EINVAL));
    }
    if (!first) lseek(fd, 0, SEEK_END);
    std::string err;
    for (const auto& p : pieces) {
        if (err = write_piece(fd, p); !err.empty()) break;
    }
    close(fd);
    if (!err.empty()) {
        // A failed part ends the whole file, since the bytes of earlier parts go too; writing it
        // must begin again with the first part.
        unlink(temp.c_str());
        return CmdResult::failure(err);
    }
    if (!last) return CmdResult::success(0);
    if (auto e = commit_temp(temp.string(), target.string()); !e.empty()) return CmdResult::failure(e);
    return CmdResult::success(1);
}

}  // namespace vel
