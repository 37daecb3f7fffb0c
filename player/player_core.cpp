/*
 * Reads the window settings, answers requests for files of the game folder, and rewrites security
 * policies so that a page may load media from one more origin. On the game scheme, serve_game_file
 * takes the path out of the address, opens the file below the root, and lets the Range header
 * decide between the whole file, a part and a 416. The open descriptor passes from GameFile into a
 * GameResponse, which closes it unless the caller releases it. A media server path is first
 * checked and decoded by media_request_file, which yields a relative path of the kind
 * open_game_file takes. Nothing changeable is kept between calls.
 */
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
    // Decodes one code point per turn: the lead byte gives the length and the top bits, and each
    // following byte adds six. For C2 A0 the lead leaves 0x02, and (0x02 << 6) | 0x20 is 0xA0, a
    // no-break space, so it counts as blank. An empty string runs no turn and is blank too.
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
        // A sequence cut off by the end of the text counts as not blank, and the loop below never
        // reads past the view.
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

// Gives one window side as a whole number between minimum and kMaxSide. A missing or non-numeric
// value gives the fallback, while a number out of range is moved to the nearer bound: with a
// minimum of 320, 100 gives 320, 700.6 gives 701 and 1e9 gives 32767.
int side(const nlohmann::json& obj, const char* key, int fallback, int minimum) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    // Written as a negated >= because every comparison with NaN is false. Both bounds are tested
    // before the rounding, so that lround only sees values that fit an int.
    if (!(v >= minimum)) return minimum;  // also NaN
    if (v >= kMaxSide) return kMaxSide;
    return static_cast<int>(std::lround(v));
}

}  // namespace

WindowConfig parse_window_config(std::string_view text) {
    WindowConfig cfg;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so ends in the defaults on the next line.
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object()) return cfg;
    auto title = j.find("title");
    if (title != j.end() && title->is_string()) {
        const auto& t = title->get_ref<const std::string&>();
        // The title is taken with its outer spaces intact; the blank test only decides whether it
        // replaces the default.
        if (!only_white_space(t)) cfg.title = t;
    }
    cfg.width = side(j, "width", 960, kMinWidth);
    cfg.height = side(j, "height", 540, kMinHeight);
    return cfg;
}

WindowConfig load_window_config(const std::string& path) {
    // Non-blocking, so that a FIFO in its place cannot hold the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st{};
    // The checks are made on the open descriptor, not on the path, so they hold for the very file
    // that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxWindowJson) {
        ::close(fd);
        return {};
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The size is tested again while reading, since the file may grow after fstat. At most one
        // buffer more than the limit is held before giving up.
        if (text.size() > kMaxWindowJson) {
            ::close(fd);
            return {};
        }
    }
    ::close(fd);
    return parse_window_config(text);
}

// Writes out only when it returns Part, and then first <= last < size. For a file of 1000 bytes,
// "bytes=-200" gives 800 to 999, "bytes=500-" gives 500 to 999, "bytes=990-2000" gives 990 to 999,
// and "bytes=1000-" is unsatisfiable.
RangeAsk parse_byte_range(std::string_view h, uint64_t size, ByteRange& out) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    h = trim(h);
    if (h.substr(0, 6) != "bytes=") return RangeAsk::Whole;
    std::string_view spec = trim(h.substr(6));
    if (spec.find(',') != std::string_view::npos) return RangeAsk::Whole;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeAsk::Whole;
    auto number = [](std::string_view s, uint64_t& v) {
        // Nineteen digits are at most 10^19 - 1, which fits in 64 bits, so the sum below cannot
        // overflow. Longer numbers count as malformed, even when they are only padded with zeros.
        if (s.empty() || s.size() > 19) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) {  // the last n bytes
        uint64_t n = 0;
        if (!number(b, n)) return RangeAsk::Whole;
        // An empty file has no last byte, so this must come before size - 1, which would wrap
        // around.
        if (n == 0 || size == 0) return RangeAsk::Unsatisfiable;
        // Asking for more bytes than there are gives the file from its start: n = 5000 of 1000
        // bytes starts at 0.
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!number(a, first)) return RangeAsk::Whole;
        if (b.empty()) {
            last = size ? size - 1 : 0;
        } else {
            if (!number(b, last) || last < first) return RangeAsk::Whole;
            if (size && last >= size) last = size - 1;
        }
        // For an empty file this refuses any start, 0 included, so the placeholder end of 0 set
        // above never reaches out.
        if (first >= size) return RangeAsk::Unsatisfiable;
    }
    out = {first, last};
    return RangeAsk::Part;
}

std::vector<std::pair<std::string, std::string>> GameResponse::headers() const {
    std::vector<std::pair<std::string, std::string>> h;
    h.emplace_back("Content-Type", content_type_);
    // size() is the file's or part's length while a descriptor is held, and the body's length
    // otherwise, so this matches what is sent in either form of a 206.
    h.emplace_back("Content-Length", std::to_string(size()));
    if (status_ == 200 || status_ == 206) {
        h.emplace_back("Accept-Ranges", "bytes");
        h.emplace_back("Access-Control-Allow-Origin", "*");
    }
    if (status_ == 206)
        h.emplace_back("Content-Range", "bytes " + std::to_string(range_.first) + "-" + std::to_string(range_.last) +
                                            "/" + std::to_string(total_));
    // A 416 names no range, only the file's full length, from which the asker can choose a valid
    // one.
    if (status_ == 416) h.emplace_back("Content-Range", "bytes */" + std::to_string(total_));
    return h;
}

// Expects a whole-file answer that still holds its descriptor, and a range that lies inside the
// file, as parse_byte_range gives it. Afterwards the bytes come either from the descriptor or from
// the body, never from both.
void GameResponse::narrow(const ByteRange& r) {
    status_ = 206;
    range_ = r;
    uint64_t len = r.last - r.first + 1;
    // For 400 to 999 of 1000 bytes, the offset is moved to 400 and 600 bytes are left to stream.
    // The caller must read on from that offset and not rewind.
    if (r.last + 1 == total_) {
        // To the end: the descriptor streams from the first byte on.
        ::lseek(fd_, static_cast<off_t>(r.first), SEEK_SET);
        size_ = len;
        return;
    }
    // A part in the middle: its bytes go as the body (media loaders ask for
    // small ones; a large one is cut to a few MiB, which the asker accepts
    // from the Content-Range it is told).
    constexpr uint64_t kMaxPart = 8u << 20;
    if (len > kMaxPart) {
        // For bytes 0 to 9999999 of a longer file, the end becomes 8388607, and Content-Range
        // reports that end instead of the one asked for.
        range_.last = r.first + kMaxPart - 1;
        len = kMaxPart;
    }
    body_.resize(static_cast<size_t>(len));
    size_t got = 0;
    // One pread may give fewer bytes than asked, so it is repeated from where the last one
    // stopped. It ends early on an error or when the file has become shorter.
    while (got < len) {
        ssize_t n = ::pread(fd_, body_.data() + got, len - got, static_cast<off_t>(r.first + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // The body, the range's end and the size are all set from the bytes really read, so that the
    // headers agree with the body after a short read.
    body_.resize(got);
    range_.last = r.first + (got ? got - 1 : 0);
    ::close(fd_);
    // With no descriptor left, size() turns to the body's length, and neither the destructor nor a
    // later move closes the old number again.
    fd_ = -1;
    size_ = got;
}

std::string exe_folder() {
    std::error_code ec;
    // On Linux this link leads to the running program's file, whatever the working directory or
    // the name it was started by.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) return ".";
    return self.parent_path().string();
}

const char* game_content_type(std::string_view path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // Tests the end of the path only. No suffix in the table ends with another one, so at most one
    // row can match and the order of the rows does not matter.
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
    // Without this test, assigning an answer to itself would close its own descriptor. The move
    // constructor also comes through here, with fd_ already at -1 from its initializer, so nothing
    // is closed then.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        status_ = o.status_;
        content_type_ = std::move(o.content_type_);
        body_ = std::move(o.body_);
        // Takes the descriptor out of the source and leaves -1 there, so exactly one of the two
        // objects closes it.
        fd_ = o.release_fd();
        size_ = o.size_;
        total_ = o.total_;
        range_ = o.range_;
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

GameFile open_game_file(const std::string& root, const std::string& rel) {
    GameFile out;
    // The system call takes a NUL-terminated string, so a name with a NUL inside would be cut
    // short there and mean another file.
    if (rel.find('\0') != std::string::npos) return out;

    std::error_code ec;
    // Resolves links and ".." before the comparison below, and fails when the file does not exist,
    // which leaves the 404. An absolute rel would replace the root in this join; the comparison
    // then judges it by its real location like any other.
    fs::path target = fs::canonical(fs::path(root) / rel, ec);
    if (ec) return out;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) real_root = fs::path(root);

    // Inside means: every component of the root starts the target.
    auto t = target.begin();
    for (const auto& part : real_root) {
        if (part.empty()) continue;  // a trailing "/" of an unresolved root
        // Comparing whole components, not characters, keeps a neighbour out: with the root
        // /srv/game, the target /srv/game2/a.png differs at "game2" and gets 403.
        if (t == target.end() || *t != part) {
            out.status = 403;
            return out;
        }
        ++t;
    }

    // Non-blocking, so that a pipe in the folder cannot hold the request.
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st{};
    // The type is read from the open descriptor. A folder can be opened for reading, so it is
    // turned away here, as is the root itself when the path is empty.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // The flag was needed for the open alone; the caller gets an ordinary blocking descriptor.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.status = 200;
    out.fd = fd;
    out.size = static_cast<uint64_t>(st.st_size);
    return out;
}

GameResponse serve_game_file(const std::string& root, std::string_view uri, std::string_view range) {
    std::string path = request_path(uri);
    GameFile file = open_game_file(root, path);
    if (file.status == 403) return GameResponse(403, "text/plain; charset=utf-8", "403 forbidden");
    if (file.status != 200) return GameResponse(404, "text/plain; charset=utf-8", "404 not found");
    // From here on the answer owns the descriptor, so it is also closed on the way out when the
    // range turns out to be unsatisfiable.
    GameResponse whole(game_content_type(path), file.fd, file.size);
    ByteRange part;
    switch (parse_byte_range(range, file.size, part)) {
        case RangeAsk::Whole: return whole;
        case RangeAsk::Part: whole.narrow(part); return whole;
        case RangeAsk::Unsatisfiable: return GameResponse::unsatisfiable(file.size);
    }
    return whole;
}

std::optional<std::string> media_request_file(std::string_view path, std::string_view token) {
    // The two extra characters are the slashes around the token. The length is tested first, which
    // makes the indexing after it valid. With the token "abc", "/abc/a%20b.ogg" leaves "a%20b.ogg"
    // as the rest.
    if (token.empty() || path.size() < token.size() + 2 || path[0] != '/' ||
        path.substr(1, token.size()) != token || path[token.size() + 1] != '/')
        return std::nullopt;
    std::string_view rest = path.substr(token.size() + 2);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    std::string segment;
    // Closes a segment and adds it to the result. Empty segments are dropped, so "a//b/" gives
    // "a/b" and the result never starts with a slash. The dot test sees decoded text, so "%2e%2e"
    // is refused just like "..".
    auto end_segment = [&]() {
        if (segment == "." || segment == "..") return false;
        if (!segment.empty()) {
            if (!out.empty()) out += '/';
            out += segment;
        }
        segment.clear();
        return true;
    };
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '/') {
            if (!end_segment()) return std::nullopt;
            continue;
        }
        if (c == '%') {
            // Both hex digits must be present: in "a%2" the escape starts at index 1, and 1 + 2
            // reaches the size of 3, so the path is refused.
            if (i + 2 >= rest.size()) return std::nullopt;
            int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            // Only a slash written as such may separate segments; a decoded one would otherwise
            // end up inside a segment unnoticed.
            if (c == '/') return std::nullopt;
            // Steps over the two digits, and the loop's own step passes the last of them. Decoded
            // text is not read again, so "%2541" gives "%41", not "A".
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        segment += c;
    }
    // The last segment has no slash after it and is closed here. A path with nothing after the
    // token names no file.
    if (!end_segment() || out.empty()) return std::nullopt;
    return out;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// Finds needle at or after from, ignoring the case of ASCII letters, and gives npos when it is
// absent. npos is the largest size_t, so a caller can take the minimum of several results.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (same_ci(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool csp_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A directive of a policy: where its text lies, its name and its sources.
struct Directive {
    size_t end;  // where its text ends (at the ";" or the end)
    std::string name;
    // These are views into the policy text given to directives_of, so that text must outlive the
    // list.
    std::vector<std::string_view> sources;
};

std::vector<Directive> directives_of(std::string_view policy) {
    std::vector<Directive> out;
    size_t at = 0;
    // The bound is inclusive so that a policy ending in ";" takes one more turn on empty text;
    // that turn finds no name and adds nothing.
    while (at <= policy.size()) {
        size_t semi = policy.find(';', at);
        size_t end = semi == std::string_view::npos ? policy.size() : semi;
        std::string_view text = policy.substr(at, end - at);
        Directive d{end, {}, {}};
        size_t i = 0;
        bool first = true;
        while (i < text.size()) {
            while (i < text.size() && csp_space(text[i])) ++i;
            size_t s = i;
            while (i < text.size() && !csp_space(text[i])) ++i;
            if (i == s) break;
            std::string_view token = text.substr(s, i - s);
            if (first) {
                for (char c : token) d.name += lower_ascii(c);
                first = false;
            } else {
                d.sources.push_back(token);
            }
        }
        if (!d.name.empty()) out.push_back(std::move(d));
        if (semi == std::string_view::npos) break;
        at = semi + 1;
    }
    return out;
}

// A directive without sources allows nothing, the same as one that holds just 'none'.
bool only_none(const std::vector<std::string_view>& sources) {
    return sources.empty() || (sources.size() == 1 && same_ci(sources[0], "'none'"));
}

}  // namespace

std::string policy_with_media_origin(std::string_view policy, std::string_view origin) {
    std::vector<Directive> list = directives_of(policy);
    // The first directive of a name is the one in force.
    auto find = [&](const char* name) -> const Directive* {
        for (const auto& d : list) {
            if (d.name == name) return &d;
        }
        return nullptr;
    };
    // The list's views and offsets refer to policy, not to this copy. The copy can therefore be
    // changed while they are in use, and an offset fits it as long as nothing was inserted before.
    std::string out(policy);
    if (const Directive* media = find("media-src")) {
        if (only_none(media->sources)) return out;
        // Goes in just before the ";": with the origin O, "media-src 'self'; img-src *" becomes
        // "media-src 'self' O; img-src *".
        out.insert(media->end, " " + std::string(origin));
        return out;
    }
    const Directive* fallback = find("default-src");
    if (!fallback || only_none(fallback->sources)) return out;
    std::string media = "media-src";
    // Once media-src exists, default-src no longer applies to media, so its sources must be
    // repeated or the page would lose media it could load before. "default-src 'self'" becomes
    // "default-src 'self'; media-src 'self' O".
    for (auto s : fallback->sources) media += " " + std::string(s);
    media += " " + std::string(origin);
    size_t end = out.find_last_not_of(" \t\n\r\f");
    if (end == std::string::npos) return media;
    out.resize(end + 1);
    if (out.back() != ';') out += ';';
    return out + " " + media;
}

std::string page_with_media_origin(std::string_view html, std::string_view origin) {
    size_t limit = html.size();
    // The earliest of the three tags ends the part that is searched. A tag that is absent gives
    // npos and leaves the limit as it is.
    for (const char* stop : {"<script", "<style", "<body"}) limit = std::min(limit, find_ci(html, stop));
    std::string out;
    // Everything before copied is already in out. All positions refer to html, so a policy that
    // grows in out does not shift them.
    size_t copied = 0;
    size_t at = 0;
    for (;;) {
        size_t tag = find_ci(html.substr(0, limit), "<meta", at);
        if (tag == std::string_view::npos) break;
        size_t i = tag + 5;
        at = i;
        if (i < limit && !csp_space(html[i]) && html[i] != '/' && html[i] != '>') continue;  // <metadata>
        bool csp = false;
        size_t content_at = 0, content_len = 0;
        bool has_content = false;
        // Walks the tag's attributes. Each turn passes at least a name or a "=", so the loop ends
        // even on broken markup.
        while (i < limit) {
            while (i < limit && (csp_space(html[i]) || html[i] == '/')) ++i;
            if (i >= limit || html[i] == '>') break;
            size_t ns = i;
            while (i < limit && !csp_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
            std::string_view name = html.substr(ns, i - ns);
            while (i < limit && csp_space(html[i])) ++i;
            // An attribute without "=" keeps this empty value.
            size_t vs = i, vl = 0;
            if (i < limit && html[i] == '=') {
                ++i;
                while (i < limit && csp_space(html[i])) ++i;
                if (i < limit && (html[i] == '"' || html[i] == '\'')) {
                    char q = html[i++];
                    // A quoted value runs to the same quote character, so a ">" or the other kind
                    // of quote inside it does not end the tag or the value.
                    vs = i;
                    while (i < limit && html[i] != q) ++i;
                    if (i >= limit) break;  // no closing quote: leave the tag alone
                    vl = i - vs;
                    ++i;
                } else {
                    vs = i;
                    while (i < limit && !csp_space(html[i]) && html[i] != '>') ++i;
                    vl = i - vs;
                }
            }
            if (same_ci(name, "http-equiv")) {
                csp = same_ci(html.substr(vs, vl), "content-security-policy");
            } else if (same_ci(name, "content")) {
                has_content = true;
                content_at = vs;
                content_len = vl;
            }
        }
        at = i;
        // Decided after the whole tag is read, since content may stand before or after http-equiv.
        if (!csp || !has_content) continue;
        // Copies the text up to the value, its opening quote included, then the new policy. The
        // closing quote and the rest follow with the next copy, so all other markup stays as it
        // was.
        out.append(html.substr(copied, content_at - copied));
        out += policy_with_media_origin(html.substr(content_at, content_len), origin);
        copied = content_at + content_len;
    }
    // Adds what is left, including everything past the limit. With no policy found, this is the
    // whole page unchanged.
    out.append(html.substr(copied));
    return out;
}

}  // namespace vel::player
