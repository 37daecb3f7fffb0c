/*
 * Checks read_webgal_txts, which walks a folder and returns a name and a text for each script file
 * it accepts. The fixture makes a fresh temporary folder for each test; put() fills it and names()
 * reduces an answer to its names, so that selection and order can be compared in one step.
 */
#include "dispatcher.h"
#include "test_env.h"
#include "webgal_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

class WebgalRead : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/vel-webgal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner access again so that remove_all can enter the folder; where no test made
        // it, ec takes the error.
        fs::permissions(dir / "locked", fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << bytes;
    }
    static std::vector<std::string> names(const CmdResult& r) {
        std::vector<std::string> out;
        for (const auto& row : r.value) out.push_back(row.at("name").get<std::string>());
        return out;
    }
};

TEST_F(WebgalRead, OrderLinksSizesAndDecoding) {
    put("b.txt", "b");
    put("a.TXT", "a");
    put("sub/start.txt", "\xEF\xBB\xBFstart");
    put("sub/z.txt", "bad \xFF\xFE bytes");
    put("restart.txt", "re");
    put("notes.md", "not a script");
    put(".txt", "too short a name? no: four characters");
    // 5242880 is 5 MiB, the largest size accepted: one byte more and the file is left out of the
    // list without an error.
    put("big.txt", std::string(5242881, 'x'));
    put("edge.txt", std::string(5242880, 'y'));
    fs::create_symlink(dir / "b.txt", dir / "link.txt");
    fs::create_directories(dir / "outside");
    put("outside/o.txt", "o");
    fs::create_directory_symlink(dir / "outside", dir / "linkdir");
    // Opening a FIFO for reading would wait for a writer, so a hang here means the kind of file
    // was not checked first.
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    std::string bad = "bad\xFFname.txt";
    put(bad, "x");

    auto r = read_webgal_txts(dir.string());
    ASSERT_TRUE(r.ok) << r.error;
    // Paths ending in start.txt come first, restart.txt among them, then the rest in byte order.
    // The extension matches in either case, links are not followed, so outside/o.txt appears once,
    // and the name with the byte FF is left out.
    EXPECT_EQ(names(r), (std::vector<std::string>{
        "restart.txt", "sub/start.txt", ".txt", "a.TXT", "b.txt", "edge.txt", "outside/o.txt", "sub/z.txt"}));
    for (const auto& row : r.value) {
        EXPECT_TRUE(row.at("b64").is_null());
        if (row.at("name") == "sub/start.txt") EXPECT_EQ(row.at("text"), "\xEF\xBB\xBFstart");
        if (row.at("name") == "sub/z.txt") EXPECT_EQ(row.at("text"), "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
        if (row.at("name") == "edge.txt") EXPECT_EQ(row.at("text").get<std::string>().size(), 5242880u);
    }
    // The same folder gives the same order every time.
    EXPECT_EQ(names(read_webgal_txts(dir.string())), names(r));
}

TEST_F(WebgalRead, Failures) {
    struct Case { std::string dir; std::string want; };
    put("f.txt", "x");
    const Case cases[] = {
        {(dir / "missing").string(), "目录不存在或不可读"},
        {(dir / "f.txt").string(), "目录不存在或不可读"},
        {"", "目录不存在或不可读"},
    };
    for (const auto& c : cases) {
        auto r = read_webgal_txts(c.dir);
        EXPECT_FALSE(r.ok) << c.dir;
        EXPECT_EQ(r.error, c.want) << c.dir;
    }
    // Caps on count and total size answer a clear error, not a partial list.
    for (int i = 0; i < 5; i++) put("s" + std::to_string(i) + ".txt", std::string(100, 'a'));
    WebgalReadLimits few;
    // Six scripts lie in the folder by now, f.txt and the five from the loop.
    few.max_files = 3;
    auto r1 = read_webgal_txts(dir.string(), few);
    EXPECT_FALSE(r1.ok);
    EXPECT_NE(r1.error.find("超过 3 个"), std::string::npos) << r1.error;
    WebgalReadLimits small;
    small.max_total_bytes = 1 << 20;
    // One byte over the total of 1048576, yet under the limit for a single file, so the total is
    // what fails.
    put("huge.txt", std::string((1 << 20) + 1, 'h'));
    auto r2 = read_webgal_txts(dir.string(), small);
    EXPECT_FALSE(r2.ok);
    EXPECT_NE(r2.error.find("总大小超过 1 MB"), std::string::npos) << r2.error;
    // An unreadable file is an error naming it (skipped when running as root).
    if (::geteuid() != 0) {
        put("locked/x.txt", "x");
        // Only the file is closed off; its folder can still be listed, so the failure comes at
        // reading and can name the path.
        fs::permissions(dir / "locked" / "x.txt", fs::perms::none);
        auto r3 = read_webgal_txts(dir.string());
        EXPECT_FALSE(r3.ok);
        EXPECT_EQ(r3.error.rfind("读取 locked/x.txt 失败: ", 0), 0u) << r3.error;
    }
}

TEST_F(WebgalRead, ThroughTheDispatcher) {
    put("start.txt", "intro: hi;");
    test::RecordingEnv env;
    auto r = dispatch_command_text("read_webgal_txts", Json{{"dir", dir.string()}}.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), 1u);
    EXPECT_EQ(r.value[0].at("text"), "intro: hi;");
}

}  // namespace
}  // namespace vel
