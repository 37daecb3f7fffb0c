#include "player_core.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel::player {
namespace {

// Unicode White_Space, read from UTF-8. Invalid bytes count as not blank.
bool only_white_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xe0) == 0xc0) { cp = c & 0x1f; len = 2; }
        else if ((c & 0xf0) == 0xe0) { cp = c & 0x0f; len = 3; }
        else if ((c & 0xf8) == 0xf0) { cp = c & 0x07; len = 4; }
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        bool ws = (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
                  (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
                  cp == 0x205f || cp == 0x3000;
        if (!ws) return false;
        i += len;
    }
    return true;
}

int side(const nlohmann::json& obj, const char* key, int fallback, int minimum) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    if (!(v >= minimum)) return minimum;  // also NaN
    if (v >= kMaxSide) return kMaxSide;
    return static_cast<int>(std::lround(v));
}

}  // namespace

WindowConfig parse_window_config(std::string_view text) {
    WindowConfig cfg;
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) return cfg;
    auto title = j.find("title");
    if (title != j.end() && title->is_string()) {
        const auto& t = title->get_ref<const std::string&>();
        if (!only_white_space(t)) cfg.title = t;
    }
    cfg.width = side(j, "width", 960, kMinWidth);
    cfg.height = side(j, "height", 540, kMinHeight);
    return cfg;
}

WindowConfig load_window_config(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return parse_window_config(text);
}

std::string exe_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) return ".";
    return self.parent_path().string();
}

const char* game_content_type(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    auto ends = [&](const char* suffix) {
        size_t n = std::char_traits<char>::length(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    struct Row { const char* suffix; const char* type; };
    static const Row rows[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"}, {".mjs", "application/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".json", "application/json; charset=utf-8"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".svg", "image/svg+xml"}, {".bmp", "image/bmp"}, {".ico", "image/x-icon"},
        {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".ogg", "video/ogg"},
        {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".oga", "audio/ogg"}, {".m4a", "audio/mp4"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& r : rows) {
        if (ends(r.suffix)) return r.type;
    }
    return "application/octet-stream";
}

GameResponse& GameResponse::operator=(GameResponse&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        status_ = o.status_;
        content_type_ = std::move(o.content_type_);
        body_ = std::move(o.body_);
        fd_ = o.release_fd();
        size_ = o.size_;
    }
    return *this;
}

GameResponse::~GameResponse() {
    if (fd_ >= 0) ::close(fd_);
}

std::string request_path(std::string_view uri) {
    std::string_view rest = uri;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest);
}

GameResponse serve_game_file(const std::string& root, std::string_view uri) {
    auto not_found = [] { return GameResponse(404, "text/plain; charset=utf-8", "404 not found"); };
    std::string path = request_path(uri);
    if (path.find('\0') != std::string::npos) return not_found();

    std::error_code ec;
    fs::path target = fs::canonical(fs::path(root) / path, ec);
    if (ec) return not_found();
    fs::path real_root = fs::canonical(root, ec);
    if (ec) real_root = fs::path(root);

    // Inside means: every component of the root starts the target.
    auto t = target.begin();
    for (const auto& part : real_root) {
        if (part.empty()) continue;  // a trailing "/" of an unresolved root
        if (t == target.end() || *t != part) return GameResponse(403, "text/plain; charset=utf-8", "403 forbidden");
        ++t;
    }

    // Non-blocking, so that a pipe in the folder cannot hold the request.
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return not_found();
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_found();
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return GameResponse(game_content_type(path), fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace vel::player
