// The parts of the game player that need no window: where its folders are,
// its window settings from game/window.json, and how a request on the game
// scheme is answered from the game folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::player {

// Who the program is (readable with `strings` in the written program).
inline constexpr const char* kProductName = "VelloraPlayer";
inline constexpr const char kIdent[] = "VelloraPlayer 0.1.0 (vellora; io.vellora.player)";

inline constexpr const char* kScheme = "game";
inline constexpr const char* kStartUrl = "game://localhost/index.html";
inline constexpr const char* kOriginBase = "game://localhost/";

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
// The same for a file; a missing or unreadable file gives the defaults.
WindowConfig load_window_config(const std::string& path);

// The folder of the running program, "." when it cannot be found.
std::string exe_folder();

// Content-Type by the request path's lower-cased suffix.
const char* game_content_type(std::string_view path);

// The answer to one request. A 200 answer owns an open descriptor of the file
// (positioned at its start) that the caller streams and takes with
// release_fd(); 403 and 404 answers carry a short text body.
class GameResponse {
public:
    GameResponse() = default;
    GameResponse(int status, std::string content_type, std::string body)
        : status_(status), content_type_(std::move(content_type)), body_(std::move(body)) {}
    GameResponse(std::string content_type, int fd, uint64_t size)
        : status_(200), content_type_(std::move(content_type)), fd_(fd), size_(size) {}
    GameResponse(GameResponse&& o) noexcept { *this = std::move(o); }
    GameResponse& operator=(GameResponse&& o) noexcept;
    GameResponse(const GameResponse&) = delete;
    GameResponse& operator=(const GameResponse&) = delete;
    ~GameResponse();

    int status() const { return status_; }
    const std::string& content_type() const { return content_type_; }
    const std::string& body() const { return body_; }
    // 200 answers allow every origin (the page's fetches and media).
    bool allow_any_origin() const { return status_ == 200; }
    int fd() const { return fd_; }
    uint64_t size() const { return status_ == 200 ? size_ : body_.size(); }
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
};

// The request path of a game-scheme address: the part after the host, up to
// the query or fragment, without its leading "/" characters. Not
// percent-decoded.
std::string request_path(std::string_view uri);

// Answers a request for `uri` from the folder `root`: 404 when the file does
// not exist or is not a readable regular file, 403 when its real location
// (links and ".." resolved) lies outside the real root.
GameResponse serve_game_file(const std::string& root, std::string_view uri);

}  // namespace vel::player
