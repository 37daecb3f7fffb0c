#include "files.h"

#include "result.h"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

std::string write_file_atomic(const std::string& path, const std::string& bytes) {
    std::string dir = ".";
    auto slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return io_err_text(EISDIR);

    // A new file gets the usual mode; a replaced one keeps its own.
    mode_t mode = 0644;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return io_err_text(EISDIR);
        mode = st.st_mode & 07777;
    }

    std::string tmp = dir + "/." + base + ".vel-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return io_err_text(errno);
    auto fail = [&](int err) {
        close(fd);
        unlink(tmp.c_str());
        return io_err_text(err);
    };
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(n);
    }
    if (fchmod(fd, mode) != 0) return fail(errno);
    if (fsync(fd) != 0) return fail(errno);
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return io_err_text(err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return io_err_text(err);
    }
    // Make the rename itself durable.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return "";
}

std::string read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_err_text(errno);
    struct stat st{};
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            return io_err_text(EISDIR);
        }
        if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    }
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
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return "";
}

bool is_valid_utf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

}  // namespace vel
