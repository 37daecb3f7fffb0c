/*
 * Creates folders, lists, reads and writes files below a mirror folder named by a root and a
 * cleaned sub-name. Each command first gets that folder from mirror_dir. Those that take relative
 * paths split them with clean_rel_parts and descend with walk, which opens one folder at a time
 * relative to the previous descriptor, so a link inside the mirror cannot lead outside it.
 * Scanning likewise leaves links out. Writing never replaces an existing entry: the data goes to a
 * temporary file that is then linked to its final name.
 */
#include "mirror.h"

#include "asset_store.h"
#include "files.h"
#include "mirror_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {
namespace {

namespace fs = std::filesystem;

// mirror_read_b64 compares walk's answer with this text to tell a link on the way from an ordinary
// I/O error.
constexpr const char* kOutside = "镜像相对路径越界";

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is set to -1 so that the descriptor is closed once, by its new owner.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Gives up ownership without closing; the caller must close the descriptor or pass it on.
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct MirrorDir {
    std::string error;  // non-empty: the command fails with it
    std::string path;
};

// Works out the path without touching the disk. A blank root or a sub-name that cleans to nothing
// is an error, so that no command works on the bare root or on a path relative to the current
// folder.
MirrorDir mirror_dir(const std::string& root, const std::string& sub) {
    // Taken as unsigned char because isspace is undefined for negative values, which UTF-8 bytes
    // can be as plain char.
    bool blank = std::all_of(root.begin(), root.end(), [](unsigned char c) { return std::isspace(c); });
    if (blank) return {"镜像目录为空", {}};
    std::string name = clean_sub_name(sub);
    if (name.empty()) return {"镜像子目录名为空", {}};
    return {{}, (fs::path(root) / name).string()};
}

Fd open_dir_at(int at, const std::string& name) {
    // O_NOFOLLOW guards just the last component of a path, so `name` must be a single component
    // for the protection to hold.
    return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Walks `parts` below `base` one folder at a time, never through a link;
// creates missing folders when `create` is set (counting them in *made).
// Answers "" or the error text; `out` holds the last folder.
std::string walk(int base, const std::vector<std::string>& parts, size_t count, bool create, Fd& out,
                 int* made = nullptr, bool* missing = nullptr) {
    // Works on a duplicate, so the caller's `base` stays open when `cur` moves on and closes the
    // folder before it. With a count of 0, `out` becomes this duplicate, which is how a file
    // directly in the mirror folder gets its parent.
    Fd cur(::dup(base));
    if (!cur.ok()) return io_err_text(errno);
    for (size_t i = 0; i < count; ++i) {
        Fd next = open_dir_at(cur.get(), parts[i]);
        if (!next.ok() && errno == ENOENT && create) {
            // EEXIST means that something created the name since the failed open. The second open
            // then decides whether it is a real folder.
            if (::mkdirat(cur.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return io_err_text(errno);
            if (made) ++*made;
            next = open_dir_at(cur.get(), parts[i]);
        }
        if (!next.ok()) {
            int e = errno;
            // Here the answer is "" although `out` was not set, so a caller passing `missing` must
            // check it before using `out`.
            if (e == ENOENT && missing) {
                *missing = true;
                return {};
            }
            if (e == ELOOP) return kOutside;
            if (e == ENOTDIR) {
                // A link to a folder reports ENOTDIR on some systems with O_NOFOLLOW.
                struct stat st {};
                if (::fstatat(cur.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    return kOutside;
            }
            return io_err_text(e);
        }
        cur = std::move(next);
    }
    out = std::move(cur);
    return {};
}

bool has_suffix(const std::string& s, std::string_view suf) {
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// Also hides the temporary files of mirror_write_b64, which are named "~vel-", a random tag and
// ".tmp".
bool skipped_name(const std::string& name) {
    return name.empty() || name[0] == '.' || name[0] == '~' || has_suffix(name, ".tmp");
}

// An unreadable entry becomes a row with an `error` text and size 0, so one bad file or folder
// does not fail the whole scan.
void error_row(Json& rows, const std::string& rel, const std::string& name, const std::string& error) {
    Json row = Json::object();
    row["rel"] = rel;
    row["name"] = name;
    row["size"] = 0;
    row["error"] = error;
    rows.push_back(std::move(row));
}

// Lists the folder `dirfd` (whose path below the mirror folder is `prefix`).
// Takes ownership of dirfd.
void scan_dir(int dirfd, const std::string& prefix, Json& rows) {
    // On success the stream owns dirfd and closes it in closedir; on failure the descriptor still
    // has to be closed here.
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        int e = errno;
        ::close(dirfd);
        error_row(rows, prefix, fs::path(prefix).filename().string(), io_err_text(e));
        return;
    }
    std::vector<std::pair<std::string, bool>> dirs;  // walked after this folder is listed (fewer open handles)
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno first is what tells
        // the two apart.
        errno = 0;
        dirent* ent = ::readdir(d);
        if (!ent) {
            if (errno != 0) error_row(rows, prefix, fs::path(prefix).filename().string(), io_err_text(errno));
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == ".." || skipped_name(name)) continue;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        // Looks at the entry itself rather than a link's target, so the test below can leave links
        // out.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error_row(rows, rel, name, io_err_text(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            dirs.emplace_back(name, true);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // FIFOs, sockets and devices are no library files
        // mirror_read_b64 refuses files above the same limit, so the listing leaves them out.
        if (static_cast<uint64_t>(st.st_size) > kMirrorMaxFile) continue;
        Json row = Json::object();
        row["rel"] = rel;
        row["name"] = name;
        row["size"] = static_cast<uint64_t>(st.st_size);
        rows.push_back(std::move(row));
    }
    // The stream stays open during this loop because subfolders are opened relative to its
    // descriptor. One handle is therefore held per level of depth, not per folder.
    for (const auto& [name, _] : dirs) {
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        Fd sub = open_dir_at(::dirfd(d), name);
        if (!sub.ok()) {
            if (errno != ELOOP) error_row(rows, rel, name, io_err_text(errno));
            continue;
        }
        // scan_dir closes the descriptor it is given, so ownership is released here to avoid a
        // second close.
        scan_dir(sub.release(), rel, rows);
    }
    ::closedir(d);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string random_tag() {
    // One generator per thread, seeded at first use, so concurrent writers need no lock. The tag
    // just has to make name clashes rare; O_EXCL in mirror_write_b64 settles them.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 10; ++i) s.push_back(kDigits[rng() % 36]);
    return s;
}

// The fsync comes before the file gets its final name, so that name does not appear for data that
// has not been flushed.
std::string write_all(int fd, const std::string& bytes) {
    if (auto err = write_fully(fd, bytes); !err.empty()) return err;
    if (::fsync(fd) != 0) return io_err_text(errno);
    return {};
}

}  // namespace

// Matches without regard to ASCII case, with no leading dot: "JPG" gives image/jpeg, and an empty
// or unknown extension gives the generic binary type.
std::string mirror_mime_for_ext(std::string_view ext) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},  {"webp", "image/webp"},     {"avif", "image/avif"},
        {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},      {"ogg", "audio/ogg"},       {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},   {"flac", "audio/flac"},    {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
        {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"}, {"webm", "video/webm"},
    };
    std::string e = lower_ascii(ext);
    for (const auto& [k, v] : kTable)
        if (e == k) return v;
    return "application/octet-stream";
}

CmdResult mirror_make_dirs(const std::string& root, const std::string& sub, const std::vector<std::string>& folders) {
    MirrorDir m = mirror_dir(root, sub);
    if (!m.error.empty()) return CmdResult::failure(m.error);
    std::error_code ec;
    fs::create_directories(m.path, ec);
    if (ec) return CmdResult::failure(io_err_text(ec));
    Fd base(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.ok()) return CmdResult::failure(io_err_text(errno));
    int count = 0;
    // Counts the list entries that led to a new folder, not the folders made. If "a/b" creates
    // both levels it adds 1, and a following "a" adds 0. A failure ends the run, but folders
    // already made stay.
    for (const auto& f : folders) {
        auto parts = clean_rel_parts(f);
        if (parts.empty()) continue;
        Fd last;
        int made = 0;
        std::string err = walk(base.get(), parts, parts.size(), true, last, &made);
        if (!err.empty()) return CmdResult::failure(err);
        if (made > 0) ++count;
    }
    return CmdResult::success(count);
}

CmdResult mirror_scan(const std::string& root, const std::string& sub) {
    MirrorDir m = mirror_dir(root, sub);
    if (!m.error.empty()) return CmdResult::failure(m.error);
    Json rows = Json::array();
    struct stat st {};
    // A mirror folder that does not exist yet is an empty list, not a failure. lstat makes a link
    // in its place count as empty too.
    if (::lstat(m.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return CmdResult::success(std::move(rows));
    int fd = ::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return CmdResult::failure(io_err_text(errno));
    scan_dir(fd, "", rows);
    // readdir gives no fixed order, so the rows are sorted by the bytes of `rel`. The comparison
    // relies on `rel` being a string in every row, which scan_dir and error_row both ensure.
    std::vector<Json> list = rows.get<std::vector<Json>>();
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return a["rel"].get_ref<const std::string&>() < b["rel"].get_ref<const std::string&>();
    });
    return CmdResult::success(Json(std::move(list)));
}

CmdResult mirror_read_b64(const std::string& root, const std::string& sub, const std::string& rel) {
    MirrorDir m = mirror_dir(root, sub);
    if (!m.error.empty()) return CmdResult::failure(m.error);
    auto parts = clean_rel_parts(rel);
    if (parts.empty()) return CmdResult::failure("镜像相对路径为空");
    auto fail = [&](const std::string& why) { return CmdResult::failure("读取 " + rel + " 失败: " + why); };
    Fd base(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.ok()) return fail(io_err_text(errno));
    Fd parent;
    // Walks just the parent folders; the last part is the file and is opened separately below.
    std::string err = walk(base.get(), parts, parts.size() - 1, false, parent);
    if (err == kOutside) return CmdResult::failure(err);
    if (!err.empty()) return fail(err);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the check for a regular
    // file then refuses it.
    Fd file(::openat(parent.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) return errno == ELOOP ? CmdResult::failure(kOutside) : fail(io_err_text(errno));
    struct stat st {};
    // Checks the opened descriptor rather than the name, so type and size belong to the very file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) return fail(io_err_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
    if (static_cast<uint64_t>(st.st_size) > kMirrorMaxFile) return fail("文件超过 300 MiB");
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(io_err_text(errno));
        }
        // The file may have shrunk since fstat; the buffer is then cut to what was read. Bytes
        // added after fstat are not read.
        if (n == 0) break;
        off += static_cast<size_t>(n);
    }
    bytes.resize(off);
    std::string ext;
    const std::string& name = parts.back();
    size_t dot = name.rfind('.');
    // Takes what follows the last dot: "a.tar.gz" gives "gz". Without a dot the extension stays
    // empty.
    if (dot != std::string::npos) ext = name.substr(dot + 1);
    std::string out = "data:" + mirror_mime_for_ext(ext) + ";base64,";
    out += base64_encode(bytes);
    return CmdResult::success(std::move(out));
}

CmdResult mirror_write_b64(const std::string& root, const std::string& sub, const std::string& rel,
                           const std::string& data_url) {
    MirrorDir m = mirror_dir(root, sub);
    if (!m.error.empty()) return CmdResult::failure(m.error);
    auto parts = clean_rel_parts(rel);
    if (parts.empty()) return CmdResult::failure("镜像相对路径为空");

    // Does anything exist there already? (Without creating anything.)
    {
        // A mirror folder that cannot be opened is no error at this point; it is created and
        // opened again further down, where a failure is reported.
        Fd base(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (base.ok()) {
            Fd parent;
            bool missing = false;
            std::string err = walk(base.get(), parts, parts.size() - 1, false, parent, nullptr, &missing);
            if (!err.empty()) return CmdResult::failure(err);
            // When a parent folder is missing the file cannot exist, and `parent` holds nothing to
            // look in.
            if (!missing) {
                struct stat st {};
                // Any kind of entry counts as existing, even a dangling link, and answers false
                // without decoding the data.
                if (::fstatat(parent.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    return CmdResult::success(false);
            }
        }
    }

    // Decode before anything is created: bad input leaves no folder behind.
    size_t comma = data_url.find(',');
    if (comma == std::string::npos) return CmdResult::failure("bad data url");
    // The payload ends at a second comma if there is one: "data:image/png;base64,AAAA,x" yields
    // "AAAA".
    size_t end = data_url.find(',', comma + 1);
    std::string_view payload(data_url.data() + comma + 1,
                             (end == std::string::npos ? data_url.size() : end) - comma - 1);
    std::string bytes;
    std::string derr = base64_decode(payload, bytes);
    if (!derr.empty()) return CmdResult::failure(derr);

    std::error_code ec;
    fs::create_directories(m.path, ec);
    if (ec) return CmdResult::failure(io_err_text(ec));
    Fd base(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.ok()) return CmdResult::failure(io_err_text(errno));
    Fd parent;
    std::string err = walk(base.get(), parts, parts.size() - 1, true, parent);
    if (!err.empty()) return CmdResult::failure(err);

    const std::string& name = parts.back();
    std::string tmp;
    Fd out;
    // O_EXCL makes a taken name fail rather than be reused, and just that failure is retried with
    // a new tag. The temporary file lies in the target's own folder because a hard link cannot
    // cross file systems.
    for (int attempt = 0; attempt < 16 && !out.ok(); ++attempt) {
        tmp = "~vel-" + random_tag() + ".tmp";
        out = Fd(::openat(parent.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.ok() && errno != EEXIST) return CmdResult::failure(io_err_text(errno));
    }
    if (!out.ok()) return CmdResult::failure(io_err_text(EEXIST));
    std::string werr = write_all(out.get(), bytes);
    out.reset();
    if (!werr.empty()) {
        ::unlinkat(parent.get(), tmp.c_str(), 0);
        return CmdResult::failure(werr);
    }
    // link() never replaces an existing name: whatever appeared meanwhile stays.
    int rc = ::linkat(parent.get(), tmp.c_str(), parent.get(), name.c_str(), 0);
    // Saved at once, because the unlinkat below may overwrite errno.
    int e = errno;
    ::unlinkat(parent.get(), tmp.c_str(), 0);
    if (rc != 0) {
        // Another writer took the name after the first check. The answer is the same false as for
        // a file that was there from the start.
        if (e == EEXIST) return CmdResult::success(false);
        return CmdResult::failure(io_err_text(e));
    }
    ::fsync(parent.get());
    return CmdResult::success(true);
}

}  // namespace vel
