/*
 * Builds small model folders on disk and checks what read_model_dir makes of them. A test first
 * lays out files under a fresh temporary folder, then reads that folder and inspects the
 * CmdResult, which holds either an array of rows or an error with a null value. Rows carry a
 * relative name and base64 bytes, or a skip reason and a size for a file over the limit. The last
 * test sends the same request through the dispatcher.
 */
#include "asset_store.h"
#include "command_lanes.h"
#include "dispatcher.h"
#include "test_env.h"
#include "model_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

class ModelRead : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // This must be a writable array, because mkdtemp replaces the X characters in place with
        // the name it created.
        char tmpl[] = "/tmp/vel-model-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << bytes;
    }
    // Grows an empty file to its logical size without writing data, so tests of large files stay
    // quick; the contents read as zeros.
    void sparse(const std::string& rel, std::uintmax_t size) {
        put(rel, "");
        fs::resize_file(dir / rel, size);
    }
    static std::vector<std::string> names(const CmdResult& r) {
        std::vector<std::string> out;
        for (const auto& row : r.value) out.push_back(row.at("name").get<std::string>());
        return out;
    }
};

TEST_F(ModelRead, RowsAreSortedRelativeAndCarryTheBytes) {
    put("z.model3.json", "{\"Version\":3}");
    put("a.model3.json", "{}");
    // The explicit length of 10 keeps the NUL and the 0xff after it; a plain C string would stop
    // at the NUL.
    put("textures/x.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    put("textures/sub/y.png", "y");
    // On Linux a backslash is an ordinary name character, so the row must keep it and not turn it
    // into a folder separator.
    put("back\\slash.json", "b");
    put("m.moc3", "MOC3");
    fs::create_symlink(dir / "m.moc3", dir / "link.moc3");
    fs::create_directories(dir / "outside");
    put("outside/o.png", "o");
    // A followed folder link would list o.png a second time as linkdir/o.png; the expected rows
    // have it under outside/ alone.
    fs::create_directory_symlink(dir / "outside", dir / "linkdir");
    // Opening a FIFO for reading blocks until a writer appears, so the reader has to pass it over
    // by file type despite its .png name.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);

    auto r = read_model_dir(dir.string());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(names(r), (std::vector<std::string>{"a.model3.json", "back\\slash.json", "m.moc3", "outside/o.png",
                                                   "textures/sub/y.png", "textures/x.png", "z.model3.json"}));
    for (const auto& row : r.value) {
        ASSERT_TRUE(row.at("text").is_null());
        std::string bytes;
        ASSERT_EQ(base64_decode(row.at("b64").get<std::string>(), bytes), "");
        std::ifstream in(dir / row.at("name").get<std::string>(), std::ios::binary);
        std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, want) << row.at("name");
    }
}

TEST_F(ModelRead, OversizedFilesAreReportedNotDropped) {
    put("m.model3.json", "{}");
    sparse("textures/big.png", 25u << 20);
    // Exactly 20 MiB (20 * 1048576), so the per-file limit is inclusive: this file still comes
    // back with its bytes, while the 25 MiB one does not.
    sparse("edge.png", 20971520);
    auto r = read_model_dir(dir.string());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(names(r), (std::vector<std::string>{"edge.png", "m.model3.json", "textures/big.png"}));
    EXPECT_TRUE(r.value[0].at("b64").is_string());
    EXPECT_FALSE(r.value[0].contains("skipped"));
    const auto& big = r.value[2];
    EXPECT_TRUE(big.at("b64").is_null());
    EXPECT_EQ(big.at("skipped"), "size");
    EXPECT_EQ(big.at("size"), 25u << 20);
}

TEST_F(ModelRead, CountAndTotalLimitsAreExact) {
    // The real count limit: 5000 files spread over two folders pass, one more fails.
    for (int i = 0; i < 5000; i++) put((i % 2 ? "a/" : "b/") + std::to_string(i), "x");
    auto ok = read_model_dir(dir.string());
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.value.size(), 5000u);
    // File 5001 sits one level deeper, which shows that the count runs over the whole tree and not
    // per folder.
    put("b/deeper/one-more", "x");
    auto over = read_model_dir(dir.string());
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "模型目录文件数超过 5000 上限（防误选巨型目录）");

    // The total limit, scaled down: exactly the limit passes, one more byte fails.
    fs::remove_all(dir / "a");
    fs::remove_all(dir / "b");
    ModelReadLimits lim;
    // 3 MiB is 3145728 bytes: the 2 MiB and 1 MiB files fill it exactly, and the single byte of
    // three.png then makes 3145729. Each file is far below the per-file limit, so the total alone
    // decides.
    lim.max_total_bytes = 3u << 20;
    put("one.png", std::string(2u << 20, 'a'));
    put("two.png", std::string(1u << 20, 'b'));
    auto exact = read_model_dir(dir.string(), lim);
    ASSERT_TRUE(exact.ok) << exact.error;
    put("three.png", "c");
    auto more = read_model_dir(dir.string(), lim);
    EXPECT_FALSE(more.ok);
    EXPECT_EQ(more.error, "模型目录总大小超过 3MB 上限（防误选巨型目录）");
    // The default limits are the documented ones.
    ModelReadLimits d;
    EXPECT_EQ(d.max_total_bytes, 314572800u);
    EXPECT_EQ(d.max_file_bytes, 20971520u);
    EXPECT_EQ(d.max_files, 5000u);
}

TEST_F(ModelRead, FolderErrors) {
    put("plain.txt", "x");
    fs::create_directories(dir / "empty/inner");
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "plain.txt", dir / "links/l.png");
    fs::create_directories(dir / "bigonly");
    // 21 MiB is over the per-file limit. A folder whose files are all oversized counts as having
    // no files, although such a file gets a row when a readable one is beside it.
    sparse("bigonly/huge.png", 21u << 20);
    struct Case { std::string path; std::string error; };
    const Case cases[] = {
        {(dir / "missing").string(), "目录不存在或不可读"},
        {(dir / "plain.txt").string(), "目录不存在或不可读"},
        {"", "目录不存在或不可读"},
        {(dir / "empty").string(), "目录下没有文件"},
        {(dir / "links").string(), "目录下没有文件"},
        {(dir / "bigonly").string(), "目录下没有文件"},
    };
    for (const auto& c : cases) {
        auto r = read_model_dir(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_TRUE(r.value.is_null()) << c.path;
    }
}

TEST_F(ModelRead, DispatcherAnswersRowsOnTheSlowLane) {
    put("a.png", "A");
    test::RecordingEnv env;
    auto r = dispatch_command_text("read_model_dir", Json{{"dir", dir.string()}}.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    // The byte 0x41 encodes to QQ==. Comparing whole values also proves that a normal row has no
    // skipped or size key.
    EXPECT_EQ(r.value, Json::parse(R"([{"name":"a.png","text":null,"b64":"QQ=="}])"));
    EXPECT_EQ(command_lane("read_model_dir"), Lane::slow);
}

}  // namespace
}  // namespace vel
