#include "files.h"

#include <algorithm>

#include "result.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

void split_path(const std::string& path, std::string& dir, std::string& base) {
    auto slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files of a target are named "." + name + ".vel-" + six
// letters or digits. A long name is cut (at a character boundary) so that
// the temporary name still fits the 255 bytes a folder entry may have (two
// long names alike in their first 243 bytes then share the prefix, and a
// save of one may clear the other's stale leftovers: harmless).
std::string temp_prefix(const std::string& base) {
    constexpr size_t kMaxName = 255;
    constexpr size_t kExtra = 1 + 5 + 6;  // ".", ".vel-", XXXXXX
    std::string name = base;
    if (name.size() > kMaxName - kExtra) {
        size_t cut = kMaxName - kExtra;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".vel-";
}

// mkstemp fills its six X with letters and digits.
bool is_temp_suffix(const char* s) {
    for (int i = 0; i < 6; ++i) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return s[6] == '\0';
}

}  // namespace

std::string write_fully(int fd, std::string_view bytes) {
    constexpr size_t kSlice = size_t(1) << 20;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, std::min(kSlice, bytes.size() - off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_err_text(errno);
        }
        off += static_cast<size_t>(n);
    }
    return "";
}

namespace {

// A new temporary file beside `target`, named as write_file_atomic names its
// own, open for writing in `fd`. "" or the OS error text.
std::string create_temp(const std::string& target, std::string& temp, int& fd) {
    std::string dir, base;
    split_path(target, dir, base);
    if (base.empty()) return io_err_text(EISDIR);
    std::string tmp = dir + "/" + temp_prefix(base) + "XXXXXX";
    fd = mkstemp(tmp.data());
    if (fd < 0) return io_err_text(errno);
    temp = std::move(tmp);
    return "";
}

// A temporary file beside `target` holding `bytes`, given `mode` when one is
// given, and flushed. "" and its path in `temp`, or the error (nothing left).
std::string write_temp(const std::string& target, std::string_view bytes, const mode_t* mode, std::string& temp) {
    std::string tmp;
    int fd = -1;
    if (auto err = create_temp(target, tmp, fd); !err.empty()) return err;
    std::string err = write_fully(fd, bytes);
    if (err.empty() && mode && fchmod(fd, *mode) != 0) err = io_err_text(errno);
    if (err.empty() && fsync(fd) != 0) err = io_err_text(errno);
    if (close(fd) != 0 && err.empty()) err = io_err_text(errno);
    if (!err.empty()) {
        unlink(tmp.c_str());
        return err;
    }
    temp = tmp;
    return "";
}

// Renames a flushed temporary file over `target` and makes the rename itself
// durable. On failure the temporary file is removed.
std::string rename_durably(const std::string& temp, const std::string& target) {
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return io_err_text(err);
    }
    std::string dir, base;
    split_path(target, dir, base);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return "";
}

}  // namespace

std::string write_file_atomic(const std::string& path, std::string_view bytes) {
    std::string dir, base;
    split_path(path, dir, base);
    if (base.empty()) return io_err_text(EISDIR);

    // A new file gets the usual mode; a replaced one keeps its own.
    mode_t mode = 0644;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return io_err_text(EISDIR);
        mode = st.st_mode & 07777;
    }
    std::string tmp;
    if (auto err = write_temp(path, bytes, &mode, tmp); !err.empty()) return err;
    return rename_durably(tmp, path);
}

std::string make_temp_beside(const std::string& target, std::string& temp) {
    int fd = -1;
    if (auto err = create_temp(target, temp, fd); !err.empty()) return err;
    close(fd);
    return "";
}

std::string write_temp_beside(const std::string& target, std::string_view bytes, std::string& temp) {
    return write_temp(target, bytes, nullptr, temp);
}

std::string commit_temp(const std::string& temp, const std::string& target) {
    auto fail = [&](int err) {
        unlink(temp.c_str());
        return io_err_text(err);
    };
    int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(errno);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(EINVAL);
    }
    // A new file gets the usual mode (mkstemp made it private).
    mode_t mode = 0644;
    struct stat old{};
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
        int err = errno;
        close(fd);
        return fail(err);
    }
    close(fd);
    return rename_durably(temp, target);
}

int remove_stale_temps(const std::string& path, std::chrono::seconds min_age) {
    std::string dir, base;
    split_path(path, dir, base);
    if (base.empty()) return 0;
    const std::string prefix = temp_prefix(base);
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    const time_t cutoff = time(nullptr) - static_cast<time_t>(min_age.count());
    const uid_t me = geteuid();
    int removed = 0;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        if (std::strlen(e->d_name) != prefix.size() + 6 || !is_temp_suffix(e->d_name + prefix.size())) continue;
        struct stat st{};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_mtime > cutoff) continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    closedir(d);
    return removed;
}

namespace {

// The status of an open descriptor that must be a regular file (not a pipe,
// device or folder). "" or the error, the descriptor closed then.
std::string regular_file_status(int fd, struct stat& st) {
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return io_err_text(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? io_err_text(EISDIR) : "不是普通文件";
    }
    return {};
}

// Reads an open descriptor to its end; takes the descriptor. Refuses what is
// not a regular file and files over `max_bytes`.
std::string read_fd(int fd, std::string& out, uint64_t max_bytes) {
    struct stat st{};
    if (auto err = regular_file_status(fd, st); !err.empty()) return err;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        close(fd);
        return io_err_text(EFBIG);
    }
    // A regular file never blocks; reads go on without O_NONBLOCK.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            return io_err_text(err);
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            close(fd);
            return io_err_text(EFBIG);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return "";
}

}  // namespace

std::string read_file(const std::string& path, std::string& out, uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return io_err_text(errno);
    return read_fd(fd, out, max_bytes);
}

std::string open_entry(const std::string& dir, const std::string& name, int& fd) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return io_err_text(EINVAL);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return io_err_text(errno);
    fd = openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    int err = errno;
    close(dfd);
    if (fd < 0) return err == ELOOP ? std::string("拒绝读取符号链接：") + name : io_err_text(err);
    return {};
}

std::string read_file_in(const std::string& dir, const std::string& name, std::string& out, uint64_t max_bytes) {
    int fd = -1;
    if (auto err = open_entry(dir, name, fd); !err.empty()) return err;
    return read_fd(fd, out, max_bytes);
}

std::string open_file_in(const std::string& dir, const std::string& name, int& fd, uint64_t& size) {
    int f = -1;
    if (auto err = open_entry(dir, name, f); !err.empty()) return err;
    struct stat st{};
    if (auto err = regular_file_status(f, st); !err.empty()) return err;
    int flags = fcntl(f, F_GETFL);
    if (flags >= 0) fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    fd = f;
    size = static_cast<uint64_t>(st.st_size);
    return {};
}

namespace {

// Fills `out` from `in` (both at offset 0). Answers 0 or the errno.
int copy_fd(int in, int out, uint64_t size) {
    if (size == 0) return 0;
    if (ioctl(out, FICLONE, in) == 0) return 0;
    uint64_t done = 0;
    bool kernel = true;
    while (done < size && kernel) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                kernel = false;
                break;
            }
            return errno;
        }
        if (n == 0) break;  // the source got shorter
        done += static_cast<uint64_t>(n);
    }
    if (kernel) return done == size ? 0 : EIO;
    // Copy what is left by hand.
    if (lseek(in, static_cast<off_t>(done), SEEK_SET) < 0 || lseek(out, static_cast<off_t>(done), SEEK_SET) < 0)
        return errno;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
        done += static_cast<uint64_t>(n);
    }
    return done == size ? 0 : EIO;
}

}  // namespace

std::string copy_file_in(const std::string& dir, const std::string& name, const std::string& target,
                         uint64_t& size) {
    size = 0;
    int in = -1;
    if (auto e = open_entry(dir, name, in); !e.empty()) return e;
    int err = 0;
    struct stat st{};
    if (fstat(in, &st) != 0) {
        err = errno;
        close(in);
        return io_err_text(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(in);
        return io_err_text(EINVAL);
    }
    std::string temp;
    if (auto e = make_temp_beside(target, temp); !e.empty()) {
        close(in);
        return e;
    }
    int out = open(temp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        err = errno;
        close(in);
        unlink(temp.c_str());
        return io_err_text(err);
    }
    err = copy_fd(in, out, static_cast<uint64_t>(st.st_size));
    close(in);
    if (close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return io_err_text(err);
    }
    if (auto e = commit_temp(temp, target); !e.empty()) return e;
    size = static_cast<uint64_t>(st.st_size);
    return "";
}

int read_regular_nofollow(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    out.clear();
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            int err = errno;
            close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

std::string list_dir_sorted(const std::filesystem::path& dir, std::vector<std::filesystem::directory_entry>& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) return io_err_text(ec);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        out.push_back(*it);
    }
    if (ec) return io_err_text(ec);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return {};
}

bool is_valid_utf8(const std::string& s) {
    // GLib's check refuses NUL bytes, which are UTF-8 too: check the runs
    // between them.
    size_t at = 0;
    for (;;) {
        size_t nul = s.find('\0', at);
        size_t end = nul == std::string::npos ? s.size() : nul;
        if (!g_utf8_validate_len(s.data() + at, end - at, nullptr)) return false;
        if (nul == std::string::npos) return true;
        at = nul + 1;
    }
}

bool is_ascii(std::string_view s) {
    // Eight bytes at a time: a long text is read at memory speed.
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
    }
    for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace vel
