#include "icon_pack.h"
#include "player_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel::player {
namespace {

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
    WindowConfig missing = load_window_config("/nonexistent/window.json");
    EXPECT_EQ(missing.title, "Vellora");
    EXPECT_EQ(missing.width, 960);
}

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

TEST(RequestPath, TakesThePathWithoutQueryOrLeadingSlashes) {
    EXPECT_EQ(request_path("game://localhost/index.html?x=1"), "index.html");
    EXPECT_EQ(request_path("game://localhost///assets/a.png#frag"), "assets/a.png");
    EXPECT_EQ(request_path("game://localhost"), "");
    EXPECT_EQ(request_path("game://localhost/a%20b.png"), "a%20b.png");
}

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
        write(root / "assets" / "media0.bin", std::string("\0\1\2", 3));
    }
    void TearDown() override { fs::remove_all(dir); }
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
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
        EXPECT_EQ(r.allow_any_origin(), c.status == 200);
        if (c.status == 200) {
            EXPECT_EQ(r.size(), c.body.size());
            EXPECT_EQ(read_all(r), c.body);
        } else {
            EXPECT_EQ(r.body(), c.body);
            EXPECT_LT(r.fd(), 0);
        }
    }
}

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

TEST_F(Serving, APipeInTheFolderDoesNotHoldTheRequest) {
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);
    EXPECT_EQ(get("pipe.txt").status(), 404);
}

TEST_F(Serving, AMissingGameFolderAnswers404) {
    fs::remove_all(root);
    EXPECT_EQ(get("index.html").status(), 404);
}

TEST(IconPack, ReadsBackWhatWasAppendedAndIgnoresDamage) {
    std::vector<icon::IcoFrame> frames(2);
    frames[0].width = 0;
    frames[0].bpp = 32;
    frames[0].data = std::string("\x89PNG\r\n\x1a\nbody", 12);
    frames[1].width = 16;
    frames[1].height = 16;
    frames[1].planes = 1;
    frames[1].data = "dib";
    std::string program = "\x7f" "ELF program";
    std::string file = program + icon::make_icon_pack(frames);

    auto back = icon::find_icon_pack(file);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(icon::is_png(back[0].data));
    EXPECT_EQ(back[0].bpp, 32);
    EXPECT_EQ(back[1].width, 16);
    EXPECT_EQ(back[1].planes, 1);
    EXPECT_EQ(back[1].data, "dib");

    EXPECT_TRUE(icon::find_icon_pack(program).empty()) << "a plain program has no pack";
    std::string cut = file.substr(0, file.size() - 1);
    EXPECT_TRUE(icon::find_icon_pack(cut).empty());
    std::string too_long = file;
    too_long[too_long.size() - 16] = '\x7f';  // length beyond the file
    EXPECT_TRUE(icon::find_icon_pack(too_long).empty());
}

}  // namespace
}  // namespace vel::player
