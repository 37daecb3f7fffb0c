/*
 * Checks window settings, request parsing, file answers, policy rewriting and icon packs by
 * calling the player's functions directly, with no socket or browser between. Pure functions are
 * driven by tables of input and expected result. Those that read files work on temporary folders
 * named after the process, which are removed again at the end. For file answers the Serving
 * fixture builds a small game folder and passes addresses to serve_game_file; a plain 200 is read
 * from the open descriptor it returns, while an error carries its text in memory and no
 * descriptor.
 */
#include "icon_pack.h"
#include "player_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel::player {
namespace {

// Each field is judged alone, so a bad width does not cost a good title. Numbers are rounded, then
// held between 320 by 240 and kMaxSide: 450.6 becomes 451, -5 becomes 320. A number written as a
// string counts as missing. A title of nothing but blanks, the wide space U+3000 included, gives
// way to the default, while blanks around real text stay. Text that does not parse gives all
// defaults.
TEST(WindowConfig, Table) {
    struct Case {
        const char* text;
        const char* title;
        int width, height;
    };
    const Case cases[] = {
        {R"({"title":"我的游戏","width":1280,"height":720})", "我的游戏", 1280, 720},
        {R"({"title":"x","width":100,"height":100})", "x", 320, 240},
        {R"({"title":"x","width":"abc","height":"720"})", "x", 960, 540},
        {R"({"title":"   ","width":800.4,"height":450.6})", "Vellora", 800, 451},
        {R"({"title":"\u3000\t"})", "Vellora", 960, 540},
        {R"({"title":"  spaced  "})", "  spaced  ", 960, 540},
        {R"({"title":42,"width":null,"height":true,"other":1})", "Vellora", 960, 540},
        {R"({"width":-5,"height":1e12})", "Vellora", 320, kMaxSide},
        {R"([1,2])", "Vellora", 960, 540},
        {R"({"title":"cut)", "Vellora", 960, 540},
        {"", "Vellora", 960, 540},
    };
    for (const auto& c : cases) {
        WindowConfig cfg = parse_window_config(c.text);
        EXPECT_EQ(cfg.title, c.title) << c.text;
        EXPECT_EQ(cfg.width, c.width) << c.text;
        EXPECT_EQ(cfg.height, c.height) << c.text;
    }
    // A file that is not there is no error: the caller gets the same defaults as for empty text.
    WindowConfig missing = load_window_config("/nonexistent/window.json");
    EXPECT_EQ(missing.title, "Vellora");
    EXPECT_EQ(missing.width, 960);
}

TEST(WindowConfig, WhatIsNoSmallRegularFileGivesTheDefaults) {
    // A folder once threw out of the reader; a FIFO held the start for good.
    fs::path dir = fs::temp_directory_path() / ("vel-wincfg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.json");
    // With no writer on the pipe, a plain open for reading would block, and the test would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
    // The JSON is well formed and its padding alone is kMaxWindowJson long, so only the size limit
    // can refuse it. If it were read, the title "big" would show. The temporary stream closes at
    // the end of the statement, so the file is complete before it is loaded.
    std::ofstream(dir / "big.json") << R"({"title":"big","pad":")" << std::string(kMaxWindowJson, 'x') << "\"}";
    std::ofstream(dir / "ok.json") << R"({"title":"ok","width":800})";
    for (const char* name : {"folder.json", "fifo.json", "big.json"}) {
        WindowConfig cfg = load_window_config((dir / name).string());
        EXPECT_EQ(cfg.title, "Vellora") << name;
        EXPECT_EQ(cfg.width, 960) << name;
    }
    // The counter-check: a good file in the same folder is read, so the defaults above come from
    // the refusals.
    EXPECT_EQ(load_window_config((dir / "ok.json").string()).width, 800);
    fs::remove_all(dir);
}

// Three outcomes. Part is one usable range, cut to the file: -30 of 100 starts at 100 - 30 = 70,
// and -300 starts at 0. Unsatisfiable is well formed but selects no byte, as any range of an empty
// file does. Whole means the header is ignored, which covers several ranges, other units, reversed
// bounds and numbers too large for 64 bits.
TEST(ByteRanges, Table) {
    const struct {
        const char* header;
        uint64_t size;
        RangeAsk ask;
        uint64_t first, last;
    } cases[] = {
        {"bytes=0-", 100, RangeAsk::Part, 0, 99},
        {"bytes=10-19", 100, RangeAsk::Part, 10, 19},
        {"bytes=90-500", 100, RangeAsk::Part, 90, 99},  // cut to the end
        {"bytes=-30", 100, RangeAsk::Part, 70, 99},
        {"bytes=-300", 100, RangeAsk::Part, 0, 99},
        {" bytes=5-5 ", 100, RangeAsk::Part, 5, 5},
        {"bytes=100-", 100, RangeAsk::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeAsk::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeAsk::Unsatisfiable, 0, 0},
        {"", 100, RangeAsk::Whole, 0, 0},
        {"items=0-5", 100, RangeAsk::Whole, 0, 0},
        {"bytes=0-5,10-20", 100, RangeAsk::Whole, 0, 0},
        {"bytes=9-3", 100, RangeAsk::Whole, 0, 0},
        {"bytes=a-3", 100, RangeAsk::Whole, 0, 0},
        {"bytes=3", 100, RangeAsk::Whole, 0, 0},
        {"bytes=99999999999999999999-", 100, RangeAsk::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r;
        RangeAsk ask = parse_byte_range(c.header, c.size, r);
        EXPECT_EQ(ask, c.ask) << c.header;
        // Bounds mean something only for Part; in the other rows the zeros are filler and are not
        // compared.
        if (ask == RangeAsk::Part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

// The case of the suffix does not matter, and the whole suffix counts: woff2 must not be taken for
// woff. A missing or unknown suffix falls back to plain bytes.
TEST(ContentType, ByLowerCasedSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"A.PNG", "image/png"},
        {"main.MJS", "application/javascript; charset=utf-8"},
        {"assets/media3.ogg", "video/ogg"},
        {"assets/voice.oga", "audio/ogg"},
        {"font.woff2", "font/woff2"},
        {"font.woff", "font/woff"},
        {"assets/media0.bin", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_STREQ(game_content_type(path), type) << path;
}

// Query and fragment are cut off and all leading slashes dropped, so the result is always
// relative. Escapes stay as they are at this step: a%20b.png comes out unchanged.
TEST(RequestPath, TakesThePathWithoutQueryOrLeadingSlashes) {
    EXPECT_EQ(request_path("game://localhost/index.html?x=1"), "index.html");
    EXPECT_EQ(request_path("game://localhost///assets/a.png#frag"), "assets/a.png");
    EXPECT_EQ(request_path("game://localhost"), "");
    EXPECT_EQ(request_path("game://localhost/a%20b.png"), "a%20b.png");
}

// The game folder is a level below dir, which leaves room for files and link targets just outside
// it.
class Serving : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vel-player-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        root = dir / "game";
        fs::create_directories(root / "assets");
        write(root / "index.html", "<!DOCTYPE html><p>hi</p>");
        write(root / "A.PNG", "png");
        // The length is given because the text begins with a zero byte; built from the bare
        // literal, the string would be empty.
        write(root / "assets" / "media0.bin", std::string("\0\1\2", 3));
    }
    void TearDown() override { fs::remove_all(dir); }
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
    // Reads from the descriptor's current position to its end and does not close it. A second call
    // on the same answer would give nothing.
    static std::string read_all(GameResponse& r) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(r.fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    GameResponse get(const std::string& path) { return serve_game_file(root.string(), "game://localhost/" + path); }

    fs::path dir, root;
};

TEST_F(Serving, StatusTypeAndBody) {
    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {"index.html?x=1", 200, "text/html; charset=utf-8", "<!DOCTYPE html><p>hi</p>"},
        {"A.PNG", 200, "image/png", "png"},
        {"a.png", 404, "text/plain; charset=utf-8", "404 not found"},  // names are case-sensitive
        {"assets/media0.bin", 200, "application/octet-stream", std::string("\0\1\2", 3)},
        {"assets", 404, "text/plain; charset=utf-8", "404 not found"},
        {"", 404, "text/plain; charset=utf-8", "404 not found"},
        {"missing.js", 404, "text/plain; charset=utf-8", "404 not found"},
        {"../README.txt", 404, "text/plain; charset=utf-8", "404 not found"},  // not there yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GameResponse r = get(c.path);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.content_type(), c.type);
        // Only an answer that carries a file may be read by any origin; the error texts are not
        // marked so.
        EXPECT_EQ(r.allow_any_origin(), c.status == 200);
        if (c.status == 200) {
            EXPECT_EQ(r.size(), c.body.size());
            EXPECT_EQ(read_all(r), c.body);
        } else {
            EXPECT_EQ(r.body(), c.body);
            // An error answer must not hold a file open.
            EXPECT_LT(r.fd(), 0);
        }
    }
}

// What counts is where a path ends once links and dots are resolved, not how it is written.
// up/game/index.html leaves through the link and comes back in, so it is served. A file that
// exists outside gives 403, while the same ../README.txt gave 404 in the test above, where it did
// not exist.
TEST_F(Serving, NothingOutsideTheGameFolderIsServed) {
    write(dir / "README.txt", "readme");
    write(dir / "secret.txt", "secret");
    fs::create_symlink(dir / "secret.txt", root / "link.txt");
    fs::create_directory_symlink(dir, root / "up");
    fs::create_symlink(root / "index.html", root / "inner-link.html");

    const std::pair<const char*, int> cases[] = {
        {"../README.txt", 403},
        {"assets/../../README.txt", 403},
        {"link.txt", 403},
        {"up/secret.txt", 403},
        {"up/game/index.html", 200},  // resolves back inside
        {"inner-link.html", 200},
        {"assets/../index.html", 200},
    };
    for (const auto& [path, status] : cases) {
        GameResponse r = get(path);
        EXPECT_EQ(r.status(), status) << path;
        if (status == 403) {
            EXPECT_EQ(r.body(), "403 forbidden") << path;
            EXPECT_EQ(r.content_type(), "text/plain; charset=utf-8");
        }
    }
}

// Any valid range gives 206, even bytes=0-, which covers the whole file; only a request without a
// range gives 200.
TEST_F(Serving, MediaGetLengthAndByteRanges) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
    write(root / "assets" / "media1.mp3", bytes);
    // Names are compared exactly, case included, and the first match wins. "(none)" tells an
    // absent header from an empty one.
    auto header = [](const GameResponse& r, const std::string& key) {
        for (const auto& [k, v] : r.headers()) {
            if (k == key) return v;
        }
        return std::string("(none)");
    };
    // A range may come back as a descriptor or in memory, and both are accepted. read_all reads to
    // the end, so a descriptor for bytes 100 to 199 passes only if it yields those 100 bytes and
    // no more.
    auto body = [&](GameResponse& r) { return r.fd() >= 0 ? read_all(r) : r.body(); };
    const struct {
        const char* range;
        int status;
        uint64_t first, last;
    } cases[] = {
        {"", 200, 0, 999},
        {"bytes=0-", 206, 0, 999},
        {"bytes=100-", 206, 100, 999},
        {"bytes=100-199", 206, 100, 199},
        {"bytes=-10", 206, 990, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // Called directly because the fixture's get has no argument for a range.
        GameResponse r = serve_game_file(root.string(), "game://localhost/assets/media1.mp3", c.range);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.content_type(), "audio/mpeg");
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.last - c.first + 1));
        EXPECT_EQ(header(r, "Content-Range"), c.status == 206 ? "bytes " + std::to_string(c.first) + "-" +
                                                                      std::to_string(c.last) + "/1000"
                                                                : "(none)");
        EXPECT_EQ(r.size(), c.last - c.first + 1);
        EXPECT_EQ(body(r), bytes.substr(c.first, c.last - c.first + 1));
    }
    // The last byte of the file is 999, so a start at 1000 is the first one past the end. The
    // answer still tells the full size, from which a client can ask again.
    GameResponse past = serve_game_file(root.string(), "game://localhost/assets/media1.mp3", "bytes=1000-");
    EXPECT_EQ(past.status(), 416);
    EXPECT_EQ(header(past, "Content-Range"), "bytes */1000");
    EXPECT_LT(past.fd(), 0);
}

TEST_F(Serving, APipeInTheFolderDoesNotHoldTheRequest) {
    // Nobody ever writes to this pipe, so an open that waits for a writer would never come back.
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);
    EXPECT_EQ(get("pipe.txt").status(), 404);
}

// Even the root cannot be resolved here; that has to end in an ordinary 404 and not in an
// exception.
TEST_F(Serving, AMissingGameFolderAnswers404) {
    fs::remove_all(root);
    EXPECT_EQ(get("index.html").status(), 404);
}

// The token must be the whole first segment: one character more or less gives nothing. Escapes are
// decoded before the segments are judged, so %2e%2e is refused just as .. is. An encoded slash, a
// zero byte and a broken escape refuse the whole path, even where the file would lie inside the
// folder.
TEST(MediaRequestFile, OnlyPlainPathsBelowTheTokenNameAFile) {
    const std::string tok = "0123456789abcdef0123456789abcdef";
    // A null second value means that the path names no file. The last path is built with an
    // explicit length so that its raw zero byte is kept.
    const std::pair<std::string, const char*> cases[] = {
        {"/" + tok + "/assets/media0.mp4", "assets/media0.mp4"},
        {"/" + tok + "/a%20b.wav", "a b.wav"},
        {"/" + tok + "/%E9%9F%B3%E4%B9%90.ogg", "\xE9\x9F\xB3\xE4\xB9\x90.ogg"},
        {"/" + tok + "//assets//x.mp3", "assets/x.mp3"},  // empty segments fall away
        {"/" + tok + "/etc/passwd", "etc/passwd"},         // below the folder, like any name
        {"/" + tok + "/", nullptr},
        {"/" + tok, nullptr},
        {"/" + tok + "x/a.mp3", nullptr},
        {"/" + tok.substr(1) + "/a.mp3", nullptr},
        {"/other/a.mp3", nullptr},
        {"/a.mp3", nullptr},
        {"/" + tok + "/../secret.txt", nullptr},
        {"/" + tok + "/assets/../../secret.txt", nullptr},
        {"/" + tok + "/./a.mp3", nullptr},
        {"/" + tok + "/%2e%2e/secret.txt", nullptr},
        {"/" + tok + "/%2E%2E/secret.txt", nullptr},
        {"/" + tok + "/.%2e/secret.txt", nullptr},
        {"/" + tok + "/..%2fsecret.txt", nullptr},
        {"/" + tok + "/%2Fetc%2Fpasswd", nullptr},
        {"/" + tok + "/a%00.mp3", nullptr},
        {"/" + tok + "/a%2.mp3", nullptr},
        {"/" + tok + "/a%zz.mp3", nullptr},
        {"/" + tok + "/a%", nullptr},
        {"/" + tok + std::string("/a\0b", 4), nullptr},
    };
    for (const auto& [path, want] : cases) {
        auto got = media_request_file(path, tok);
        if (want) {
            // Fatal on purpose: the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << path;
            EXPECT_EQ(*got, want) << path;
        } else {
            EXPECT_FALSE(got.has_value()) << path << " gave " << got.value_or("");
        }
    }
    // The first segment of this path is empty and would equal an empty token, so that case needs a
    // refusal of its own.
    EXPECT_FALSE(media_request_file("//a.mp3", "").has_value()) << "an empty token names nothing";
}

// The origin goes at the end of the first media-src. Without one, the sources of default-src are
// copied into a new media-src, since widening default-src itself would open the origin to other
// kinds of content. 'none' stays closed, and a policy with neither directive does not limit media,
// so both are left as they are.
TEST(MediaOrigin, IsAddedToTheMediaSourcesOnly) {
    const std::string o = "http://127.0.0.1:4242";
    const std::pair<const char*, std::string> cases[] = {
        {"default-src 'self'; media-src 'self' data: blob:; connect-src 'self'",
         "default-src 'self'; media-src 'self' data: blob: " + o + "; connect-src 'self'"},
        {"media-src 'self' blob:", "media-src 'self' blob: " + o},
        {"MEDIA-SRC 'self';img-src 'self'", "MEDIA-SRC 'self' " + o + ";img-src 'self'"},
        // the first of two is the one in force
        {"media-src 'self'; media-src *", "media-src 'self' " + o + "; media-src *"},
        {"default-src 'self' data:; img-src 'self'", "default-src 'self' data:; img-src 'self'; media-src 'self' data: " + o},
        {"default-src 'self';  ", "default-src 'self'; media-src 'self' " + o},
        {"media-src 'none'; default-src 'self'", "media-src 'none'; default-src 'self'"},
        {"default-src 'none'", "default-src 'none'"},
        {"img-src 'self'", "img-src 'self'"},  // media are not limited
        {"", ""},
    };
    for (const auto& [policy, want] : cases) EXPECT_EQ(policy_with_media_origin(policy, o), want) << policy;
}

// The policy is found whatever the order, case or quotes of the attributes, and everything around
// it is kept byte for byte. A policy that comes after a style element stays as it was, as does
// markup inside a script and a tag that never ends.
TEST(MediaOrigin, PagesGetItInTheirHeadsPolicies) {
    const std::string o = "http://127.0.0.1:4242";
    const std::string csp = "default-src 'self'; media-src 'self' blob:";
    const std::string with = "default-src 'self'; media-src 'self' blob: " + o;
    const std::pair<std::string, std::string> cases[] = {
        {"<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\"><title>t</title>",
         "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + with + "\"><title>t</title>"},
        {"<META CONTENT=\"" + csp + "\" HTTP-EQUIV='content-security-policy' />",
         "<META CONTENT=\"" + with + "\" HTTP-EQUIV='content-security-policy' />"},
        // a meta of another kind, and policies given by a script, stay
        {"<meta name=\"x\" content=\"" + csp + "\">", "<meta name=\"x\" content=\"" + csp + "\">"},
        {"<meta charset=utf-8><script>const s = '<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp +
             "\">';</script>",
         "<meta charset=utf-8><script>const s = '<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp +
             "\">';</script>"},
        {"<style>p{}</style><meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">",
         "<style>p{}</style><meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">"},
        {"<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp,
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp},  // cut off
        {"<!DOCTYPE html><p>no policy</p>", "<!DOCTYPE html><p>no policy</p>"},
    };
    for (const auto& [html, want] : cases) EXPECT_EQ(page_with_media_origin(html, o), want) << html;

    // The editor page the games are made from.
    std::ifstream in(std::string(VEL_SOURCE_DIR) + "/page/index.html");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Also stops the test when the page could not be opened, since page is then empty.
    ASSERT_NE(page.find("media-src 'self' data: blob:;"), std::string::npos);
    std::string served = page_with_media_origin(page, o);
    EXPECT_NE(served.find("media-src 'self' data: blob: " + o + ";"), std::string::npos);
    // The page grows by the 21 characters of the origin and one space before it, 22 in all.
    EXPECT_EQ(served.size(), page.size() + o.size() + 1) << "nothing else changes";
}

// The pack is appended to the program and must be found again from the bytes of the joined file
// alone.
TEST(IconPack, ReadsBackWhatWasAppendedAndIgnoresDamage) {
    std::vector<icon::IcoFrame> frames(2);
    frames[0].width = 0;
    frames[0].bpp = 32;
    // Twelve bytes: the eight of the PNG signature, which is_png is asked about below, and four of
    // filler.
    frames[0].data = std::string("\x89PNG\r\n\x1a\nbody", 12);
    frames[1].width = 16;
    frames[1].height = 16;
    frames[1].planes = 1;
    frames[1].data = "dib";
    // Written as two literals because a hex escape takes every hex digit that follows, and the E
    // of ELF is one.
    std::string program = "\x7f" "ELF program";
    std::string file = program + icon::make_icon_pack(frames);

    auto back = icon::find_icon_pack(file);
    // Fatal, because the checks below index both frames.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(icon::is_png(back[0].data));
    EXPECT_EQ(back[0].bpp, 32);
    EXPECT_EQ(back[1].width, 16);
    EXPECT_EQ(back[1].planes, 1);
    EXPECT_EQ(back[1].data, "dib");

    EXPECT_TRUE(icon::find_icon_pack(program).empty()) << "a plain program has no pack";
    // One byte short at the end is enough: a damaged pack gives no frames at all, not the ones
    // that might still be readable.
    std::string cut = file.substr(0, file.size() - 1);
    EXPECT_TRUE(icon::find_icon_pack(cut).empty());
    std::string too_long = file;
    // The length comes from the file itself, so it has to be held against the file's size before
    // anything is read by it.
    too_long[too_long.size() - 16] = '\x7f';  // length beyond the file
    EXPECT_TRUE(icon::find_icon_pack(too_long).empty());
}

}  // namespace
}  // namespace vel::player
