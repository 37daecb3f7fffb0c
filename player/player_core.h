// The parts of the game player that need no window: where its folders are,
// its window settings from game/window.json, and how a request on the game
// scheme is answered from the game folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel::player {

// Who the program is (readable with `strings` in the written program).
inline constexpr const char* kProductName = "VelloraPlayer";
inline constexpr const char kIdent[] = "VelloraPlayer 0.1.0 (vellora; io.vellora.player)";

inline constexpr const char* kScheme = "game";
inline constexpr const char* kStartUrl = "game://localhost/index.html";
inline constexpr const char* kOriginBase = "game://localhost/";
// The origin of the game's pages, as WebKit names it in an Origin header.
inline constexpr const char* kPageOrigin = "game://localhost";

inline constexpr int kMinWidth = 320, kMinHeight = 240;
// Larger sizes are cut to this (X11 cannot make bigger windows).
inline constexpr int kMaxSide = 32767;

struct WindowConfig {
    std::string title = "Vellora";
    int width = 960;
    int height = 540;
};

// Reads window.json text: title used as given when it holds anything but
// white space; width and height as numbers, raised to 320 × 240. Text that is
// not a JSON object gives the defaults ("Vellora", 960 × 540).
WindowConfig parse_window_config(std::string_view text);
// The same for a file; a missing or unreadable file, or one that is no
// regular file (a folder, a FIFO) or larger than kMaxWindowJson, gives the
// defaults.
inline constexpr uint64_t kMaxWindowJson = 64 * 1024;
WindowConfig load_window_config(const std::string& path);

// The folder of the running program, "." when it cannot be found.
std::string exe_folder();

// Content-Type by the request path's lower-cased suffix.
const char* game_content_type(std::string_view path);

// A byte range asked for with a Range header, both ends included.
struct ByteRange {
    uint64_t first = 0, last = 0;
};
enum class RangeAsk { Whole, Part, Unsatisfiable };
// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a file
// of `size` bytes. No header, another unit, several ranges or a malformed
// one ask for the whole file; a start at or past the end cannot be served.
// The end is cut to the file's last byte.
RangeAsk parse_byte_range(std::string_view header, uint64_t size, ByteRange& out);

// The answer to one request. A 200 or 206 answer owns an open descriptor of
// the file, positioned at the first byte to send, that the caller streams to
// its end and takes with release_fd() (a 206 answer for a range that ends
// before the file does carries its bytes as the body instead); 403, 404 and
// 416 answers carry a short text body. headers() are the HTTP headers a
// media loader needs besides the type: the length, byte ranges, CORS.
class GameResponse {
public:
    GameResponse() = default;
    GameResponse(int status, std::string content_type, std::string body)
        : status_(status), content_type_(std::move(content_type)), body_(std::move(body)) {}
    GameResponse(std::string content_type, int fd, uint64_t size)
        : status_(200), content_type_(std::move(content_type)), fd_(fd), size_(size), total_(size) {}
    GameResponse(GameResponse&& o) noexcept { *this = std::move(o); }
    GameResponse& operator=(GameResponse&& o) noexcept;
    GameResponse(const GameResponse&) = delete;
    GameResponse& operator=(const GameResponse&) = delete;
    ~GameResponse();

    int status() const { return status_; }
    const std::string& content_type() const { return content_type_; }
    const std::string& body() const { return body_; }
    // File answers allow every origin (the page's fetches and media).
    bool allow_any_origin() const { return status_ == 200 || status_ == 206; }
    int fd() const { return fd_; }
    // The number of bytes the answer sends.
    uint64_t size() const { return fd_ >= 0 ? size_ : body_.size(); }
    std::vector<std::pair<std::string, std::string>> headers() const;
    // Turns a whole-file answer into the part `r` (status 206).
    void narrow(const ByteRange& r);
    // 416 for a file of `total` bytes.
    static GameResponse unsatisfiable(uint64_t total) {
        GameResponse no(416, "text/plain; charset=utf-8", "416 range not satisfiable");
        no.total_ = total;
        return no;
    }
    int release_fd() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int status_ = 404;
    std::string content_type_;
    std::string body_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t total_ = 0;  // the file's length, for Content-Range
    ByteRange range_;
};

// The request path of a game-scheme address: the part after the host, up to
// the query or fragment, without its leading "/" characters. Not
// percent-decoded.
std::string request_path(std::string_view uri);

// A file of the game folder opened for reading. status 200 with a descriptor
// the caller owns and the file's length; 404 when it does not exist or is no
// readable regular file (a FIFO, a device or a folder is never opened for
// reading); 403 when its real location (links and ".." resolved) lies outside
// the real root. `rel` is a plain relative path (already percent-decoded).
struct GameFile {
    int status = 404;
    int fd = -1;
    uint64_t size = 0;
};
GameFile open_game_file(const std::string& root, const std::string& rel);

// Answers a request for `uri` from the folder `root`: 404 when the file does
// not exist or is not a readable regular file, 403 when its real location
// (links and ".." resolved) lies outside the real root; with a Range header,
// 206 with the part asked for or 416 when it lies past the end.
GameResponse serve_game_file(const std::string& root, std::string_view uri, std::string_view range = {});

// The file a request of the media server names. Its path is
// "/<token>/<file>" with <file> percent-encoded; the answer is <file>
// decoded, or nothing when the token differs, an escape is malformed, a "/"
// or NUL is encoded, or a segment is "." or ".." (so that nothing but plain
// paths below the game folder reach the file system).
std::optional<std::string> media_request_file(std::string_view path, std::string_view token);

// The game page's Content-Security-Policy with `origin` added to the media
// sources: to media-src when it is there, else to a media-src made from
// default-src; a policy naming neither already allows any media and is kept,
// and so is media-src 'none'.
std::string policy_with_media_origin(std::string_view policy, std::string_view origin);
// The same for the policies an HTML page gives in <meta http-equiv=
// "Content-Security-Policy"> tags of its head, read up to its first script,
// style or body (text in scripts is never touched).
std::string page_with_media_origin(std::string_view html, std::string_view origin);

}  // namespace vel::player
