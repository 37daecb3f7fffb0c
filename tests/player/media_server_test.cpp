// The player's loopback media server, asked over a real socket with requests
// written by hand (so that paths reach it exactly as written).
#include "media_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel::player {
namespace {

// A status of 0 stands for no usable answer: the connection failed or what came back was not a
// complete HTTP/1.1 head. No row expects 0, so such a failure shows up as a wrong status.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    // An absent header reads as "(none)", which lets the tables compare presence and value in one
    // check. A header that was sent empty gives "" instead, so the two stay apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "(none)" : it->second;
    }
};

// Gives a connected descriptor, which the caller must close, or -1 when either the socket or the
// connection fails.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// send may take only part of the text, so the loop goes on from what was accepted. MSG_NOSIGNAL
// turns a connection closed by the server into a false result here; without it SIGPIPE would end
// the whole test program.
bool send_all(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Splits a complete answer at its first blank line. The body is taken as it came, with no decoding
// of a chunked transfer, so the tests compare exactly the bytes on the wire.
Reply parse(const std::string& raw) {
    Reply r;
    size_t end = raw.find("\r\n\r\n");
    // The prefix is nine characters long, which puts the three status digits at offsets 9 to 11.
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
    r.status = std::stoi(raw.substr(9, 3));
    // Starts after the status line. The last header's line break is the one found at end, so at
    // becomes end + 2 and the loop stops without reading into the body.
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        // A header sent twice keeps its last value, and one with nothing after the colon is stored
        // as an empty string.
        r.headers[name] = v == std::string::npos ? "" : line.substr(v);
        at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// Each test gets its own folder and its own running server. The served folder is a subfolder of
// dir, so files can lie right beside it that must not be reachable.
class MediaServing : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("vel-media-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        root = dir / "game";
        fs::create_directories(root / "assets");
        // Byte i is i * 7 cut to eight bits, so byte 100 is 700 - 512 = 188. The pattern repeats
        // only after 256 bytes, and a range that starts slightly off gives a different body.
        for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
        write(root / "assets" / "media0.bin", bytes);
        write(root / "assets" / "clip.mp4", "mp4");
        write(root / "a b.wav", "spaced");
        write(root / "index.html", "<p>hi</p>");
        write(dir / "secret.txt", "secret");
        // Two ways out through links: one to a file beside the served folder, one to the parent
        // folder itself. The third link ends inside and has to keep working.
        fs::create_symlink(dir / "secret.txt", root / "link-out.txt");
        fs::create_directory_symlink(dir, root / "up");
        fs::create_symlink(root / "index.html", root / "inner-link.html");
        // start returns an empty string on success. A failure ends SetUp here, before the port is
        // read from an origin that may have none.
        ASSERT_EQ(server.start(root.string()), "");
        // The last colon is the one before the port; the first belongs to "http:".
        port = std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
        host = "127.0.0.1:" + std::to_string(port);
        tok = server.token();
    }
    void TearDown() override {
        // The server is stopped before its folder is taken away.
        server.stop();
        fs::remove_all(dir);
    }
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

    // One request on a connection of its own; the answer read to its end.
    Reply ask(const std::string& method, const std::string& path, const std::string& extra = "",
              const std::string* host_line = nullptr) {
        int fd = connect_to(port);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {};
        // The path goes in unescaped and unnormalised. extra must be whole header lines, each with
        // its own line break, because the blank line that ends the head follows directly.
        std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + (host_line ? *host_line : host) +
                          "\r\nConnection: close\r\n" + extra + "\r\n";
        EXPECT_TRUE(send_all(fd, req));
        // Connection: close has the server hang up after its answer, and recv then returns 0.
        // Without that header the loop would wait on a connection kept open.
        std::string raw;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return parse(raw);
    }
    Reply get(const std::string& rel, const std::string& extra = "") { return ask("GET", "/" + tok + "/" + rel, extra); }

    fs::path dir, root;
    std::string bytes;
    MediaServer server;
    int port = 0;
    std::string host, tok;
};

// The same 1000-byte file is asked for with GET and HEAD, with and without a range. Bounds are
// inclusive at both ends, so bytes=0-99 is 100 bytes.
TEST_F(MediaServing, AnswersWithLengthAndByteRanges) {
    const struct {
        const char* method;
        const char* range;
        int status;
        size_t first, last;  // the bytes sent; last < first for none
        const char* content_range;
    } cases[] = {
        {"GET", "", 200, 0, 999, "(none)"},
        {"GET", "bytes=0-99", 206, 0, 99, "bytes 0-99/1000"},
        {"GET", "bytes=100-", 206, 100, 999, "bytes 100-999/1000"},
        {"GET", "bytes=-100", 206, 900, 999, "bytes 900-999/1000"},
        {"GET", "bytes=950-5000", 206, 950, 999, "bytes 950-999/1000"},
        {"GET", "bytes=999-999", 206, 999, 999, "bytes 999-999/1000"},
        {"GET", "bytes=0-1,5-6", 200, 0, 999, "(none)"},  // several ranges: the whole file
        {"GET", "bytes=1000-", 416, 1, 0, "bytes */1000"},
        {"GET", "bytes=-0", 416, 1, 0, "bytes */1000"},
        {"HEAD", "", 200, 1, 0, "(none)"},
        {"HEAD", "bytes=100-", 206, 1, 0, "bytes 100-999/1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.range);
        // An empty range in the table means that no Range header is sent at all.
        std::string extra = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        Reply r = ask(c.method, "/" + tok + "/assets/media0.bin", extra);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-range"), c.content_range);
        EXPECT_EQ(r.header("cache-control"), "no-store");
        // A 416 has no file bytes to compare, so only its status, Content-Range and Cache-Control
        // are checked.
        if (c.status == 416) continue;
        EXPECT_EQ(r.header("accept-ranges"), "bytes");
        EXPECT_EQ(r.header("content-type"), "application/octet-stream");
        std::string want = std::string(c.method) == "HEAD" ? "" : bytes.substr(c.first, c.last - c.first + 1);
        EXPECT_EQ(r.body, want);
        // HEAD tells the length it would send
        size_t len = std::string(c.range) == "bytes=100-" ? 900 : 1000;
        // The HEAD rows carry no byte bounds, so their length is chosen above: 900 for bytes=100-
        // and 1000 otherwise. For GET it follows from the row, as in 999 - 950 + 1 = 50.
        if (std::string(c.method) == "GET") len = c.last - c.first + 1;
        EXPECT_EQ(r.header("content-length"), std::to_string(len));
    }
    // The query must be cut off before both the file lookup and the choice of type by suffix.
    Reply typed = get("assets/clip.mp4?v=2");
    EXPECT_EQ(typed.status, 200);
    EXPECT_EQ(typed.header("content-type"), "video/mp4");
    EXPECT_EQ(typed.body, "mp4");
    Reply spaced = get("a%20b.wav");
    EXPECT_EQ(spaced.status, 200);
    EXPECT_EQ(spaced.body, "spaced");
}

TEST_F(MediaServing, NothingButTheGameFolderIsServed) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The server
    // has to answer 404 instead of hanging.
    ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0644), 0);
    // A neighbouring port that is still valid: 65535 has no successor, so 1 is used then.
    const std::string wrong = "127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);
    const std::string named = "localhost:" + std::to_string(port);
    const std::string other = "media.example";
    // Not an HTTP status; it marks the rows where either 400 or 404 will do.
    constexpr int kRefused = -1;
    const struct {
        const char* method;
        std::string path;
        int status;
        const std::string* host_line;
    } cases[] = {
        {"GET", "/" + tok + "/index.html", 200, nullptr},
        {"GET", "/" + tok + "/inner-link.html", 200, nullptr},  // a link that stays inside
        {"GET", "/" + tok + "/../secret.txt", 404, nullptr},
        {"GET", "/" + tok + "/assets/../../secret.txt", 404, nullptr},
        {"GET", "/" + tok + "/%2e%2e/secret.txt", 404, nullptr},
        {"GET", "/" + tok + "/assets/%2E%2E/%2E%2E/secret.txt", 404, nullptr},
        {"GET", "/" + tok + "/..%2fsecret.txt", kRefused, nullptr},
        {"GET", "/" + tok + "/%2F" + (dir / "secret.txt").string().substr(1), 404, nullptr},
        {"GET", "/" + tok + "/" + (dir / "secret.txt").string(), 404, nullptr},  // absolute: read below the folder
        {"GET", "/" + tok + "/link-out.txt", 403, nullptr},
        {"GET", "/" + tok + "/up/secret.txt", 403, nullptr},
        {"GET", "/" + tok + "/assets", 404, nullptr},  // no listings
        {"GET", "/" + tok + "/", 404, nullptr},
        {"GET", "/" + tok + "/pipe.mp3", 404, nullptr},
        {"GET", "/" + tok + "/missing.mp3", 404, nullptr},
        {"GET", "/" + tok + "/a%00.wav", kRefused, nullptr},
        {"GET", "/assets/media0.bin", 404, nullptr},
        {"GET", "/0123456789abcdef0123456789abcdef/assets/media0.bin", 404, nullptr},
        {"GET", "/" + tok.substr(0, tok.size() - 1) + "/assets/media0.bin", 404, nullptr},
        {"GET", "/" + tok + "0/assets/media0.bin", 404, nullptr},
        {"GET", "/" + tok + "/assets/media0.bin", 404, &wrong},  // asked of another address
        {"GET", "/" + tok + "/assets/media0.bin", 404, &named},
        {"GET", "/" + tok + "/assets/media0.bin", 404, &other},
        {"POST", "/" + tok + "/assets/media0.bin", 405, nullptr},
        {"PUT", "/" + tok + "/assets/media0.bin", 405, nullptr},
        {"DELETE", "/" + tok + "/assets/media0.bin", 405, nullptr},
        {"OPTIONS", "/" + tok + "/assets/media0.bin", 405, nullptr},
        {"POST", "/wrong/assets/media0.bin", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.host_line ? " to " + *c.host_line : ""));
        Reply r = ask(c.method, c.path, "", c.host_line);
        if (c.status == kRefused) {
            // libsoup may refuse the path itself before it reaches us
            EXPECT_TRUE(r.status == 400 || r.status == 404) << r.status;
            continue;
        }
        EXPECT_EQ(r.status, c.status);
        // Holds for refusals too: an error text may neither leak the file nor repeat the requested
        // path.
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
        // The token is checked before the method: POST below the right token gives 405, below a
        // wrong one 404, so only a caller with the token learns which methods exist.
        if (c.status == 405) {
            EXPECT_EQ(r.header("allow"), "GET, HEAD");
        }
        if (c.status == 404 || c.status == 403) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_F(MediaServing, AnswersTheGamePageOriginOnly) {
    Reply own = get("assets/clip.mp4", "Origin: game://localhost\r\n");
    EXPECT_EQ(own.header("access-control-allow-origin"), "game://localhost");
    for (const char* origin : {"http://127.0.0.1:8080", "null", "game://localhost.evil", "https://example.com"}) {
        Reply r = get("assets/clip.mp4", std::string("Origin: ") + origin + "\r\n");
        EXPECT_EQ(r.status, 200) << origin;
        EXPECT_EQ(r.header("access-control-allow-origin"), "(none)") << origin;
    }
    EXPECT_EQ(get("assets/clip.mp4").header("access-control-allow-origin"), "(none)");
}

TEST_F(MediaServing, BigFilesGoOutPieceByPiece) {
    std::string big(5u << 20, '\0');
    // The first term repeats every 256 bytes and the second changes every 4096, so neighbouring
    // blocks differ and a piece lost, doubled or swapped is noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 12));
    write(root / "assets" / "big.mp4", big);
    Reply whole = get("assets/big.mp4");
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
    // data.
    EXPECT_TRUE(whole.body == big) << "the whole file, " << whole.body.size() << " bytes";
    Reply part = get("assets/big.mp4", "Range: bytes=70000-3000000\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == big.substr(70000, 3000000 - 70000 + 1)) << part.body.size() << " bytes";

    // A reader that stops after the headers does not hold the server's end.
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    // No Connection: close here, and at most 256 bytes are read below. The transfer is thus still
    // open and mostly unsent when stop is called, and stop has to return all the same.
    ASSERT_TRUE(send_all(fd, "GET /" + tok + "/assets/big.mp4 HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    char buf[256];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    server.stop();
    ::close(fd);
    // A stopped server has no address. TearDown stops it once more, which has to be harmless.
    EXPECT_EQ(server.origin(), "");
}

TEST(MediaServer, EachRunHasItsOwnTokenAndPort) {
    // Both run at once over the same folder, so the differences in token and port cannot come from
    // what is served.
    MediaServer a, b;
    ASSERT_EQ(a.start(fs::temp_directory_path().string()), "");
    ASSERT_EQ(b.start(fs::temp_directory_path().string()), "");
    EXPECT_NE(a.token(), b.token());
    EXPECT_EQ(a.token().size(), 32u);
    EXPECT_NE(a.origin(), b.origin());
    // rfind with position 0 can match only at the very start, which makes it a test for the
    // prefix.
    EXPECT_EQ(a.origin().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(a.base(), a.origin() + "/" + a.token() + "/");
    b.stop();
    b.stop();  // twice is harmless
}

}  // namespace
}  // namespace vel::player
