/*
 * Checks the commands that keep a folder on disk as a mirror of asset files: scanning it, making
 * folders, and reading or writing single files as base64 data URLs. Each call takes a root, a
 * subfolder name and, where needed, relative paths, which are cleaned before they touch the disk.
 * The tests set up real files, links and permissions below a temporary folder, call the functions
 * directly, and then look at both the answer and the disk. The last test runs the same operations
 * as a chain of dispatcher commands, each step relying on what the one before it left behind.
 */
#include "asset_store.h"
#include "dispatcher.h"
#include "mirror.h"
#include "mirror_path.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vel {
namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of its statement, so the bytes are on disk before the
// next call reads or measures the file.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string data_url(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64_encode(bytes);
}

// The cleaner against the case table the page's copy is tested with too.
TEST(MirrorPath, SharedCaseTable) {
    Json table = Json::parse(slurp(fs::path(VEL_SOURCE_DIR) / "tests/data/mirror_paths.json"));
    // An empty or missing list would make the loops below pass without checking anything, so a
    // minimum size is demanded first.
    ASSERT_GT(table["sub"].size(), 3u);
    ASSERT_GT(table["rel"].size(), 3u);
    for (const auto& c : table["sub"])
        EXPECT_EQ(clean_sub_name(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
    for (const auto& c : table["rel"])
        EXPECT_EQ(clean_rel_path(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

// A fresh root per test; the mirror folder is root/游戏_素材.
class Mirror : public ::testing::Test {
protected:
    // Only base_ exists after this; root_ and mdir_ are just names. Keeping the root one level
    // down lets tests place folders outside the mirror that are still removed with base_.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vel-mirror-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        root_ = (base_ / "root").string();
        mdir_ = fs::path(root_) / sub_;
    }
    void TearDown() override {
        std::error_code ec;
        // A folder without permissions could not be emptied by remove_all, so access is given back
        // first. In tests that have no "locked" folder the error simply lands in ec.
        fs::permissions(mdir_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(base_, ec);
    }

    // Keeps the order of the rows, so a comparison also checks how the scan sorts.
    std::vector<std::string> rels(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["rel"].get<std::string>());
        return out;
    }

    fs::path base_;
    std::string root_;
    // mdir_ is built from this name as it stands, while the functions clean it first, so it must
    // be a name that cleaning leaves unchanged.
    std::string sub_ = "游戏_素材";
    fs::path mdir_;
};

TEST_F(Mirror, FolderNameErrors) {
    struct Case {
        const char* root;
        const char* sub;
        const char* error;
    };
    const Case cases[] = {
        {"", "a", "镜像目录为空"},
        {"  \t", "a", "镜像目录为空"},
        {"/tmp/x", "/\\:*?\"<>|", "镜像子目录名为空"},
        {"/tmp/x", "....", "镜像子目录名为空"},
    };
    // A root of blanks counts as empty, and a subfolder name made only of dots or forbidden
    // characters cleans to nothing. "data:," does contain a comma, so the write is not refused for
    // a malformed URL instead.
    for (const auto& c : cases) {
        EXPECT_EQ(mirror_scan(c.root, c.sub).error, c.error) << c.root << "|" << c.sub;
        EXPECT_EQ(mirror_make_dirs(c.root, c.sub, {}).error, c.error);
        EXPECT_EQ(mirror_read_b64(c.root, c.sub, "a.png").error, c.error);
        EXPECT_EQ(mirror_write_b64(c.root, c.sub, "a.png", "data:,").error, c.error);
    }
    for (const char* rel : {"", "../..", " / ./ :"}) {
        EXPECT_EQ(mirror_read_b64(root_, sub_, rel).error, "镜像相对路径为空");
        EXPECT_EQ(mirror_write_b64(root_, sub_, rel, "data:,").error, "镜像相对路径为空");
    }
}

TEST_F(Mirror, SubFolderIsCleanedAndPathsStayInside) {
    // "..a/b" is cleaned to the single name "ab", and "../../x.png" loses its parent steps, so the
    // read ends at root/ab/x.png.
    put(fs::path(root_) / "ab" / "x.png", "PNGDATA");
    auto r = mirror_read_b64(root_, "..a/b", "../../x.png");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, data_url("image/png", "PNGDATA"));

    // The backslash acts as a separator and the colon is dropped, which turns "C:\x.png" into
    // C/x.png inside the mirror.
    put(mdir_ / "C" / "x.png", "C-drive");
    r = mirror_read_b64(root_, sub_, "C:\\x.png");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, data_url("image/png", "C-drive"));

    r = mirror_read_b64(root_, sub_, "背景/none.png");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 is a starts-with test; the reason after the prefix is left unchecked.
    EXPECT_EQ(r.error.rfind("读取 背景/none.png 失败: ", 0), 0u) << r.error;
}

TEST_F(Mirror, ReadTypesByExtension) {
    struct Case {
        const char* name;
        const char* mime;
    };
    const Case cases[] = {
        {"a.PNG", "image/png"}, {"b.jpeg", "image/jpeg"}, {"c.m4a", "audio/mp4"}, {"d.mp3", "audio/mpeg"},
        {"e.m4v", "video/mp4"}, {"f.mkv", "video/x-matroska"}, {"g.xyz", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"h.svg", "image/svg+xml"},
    };
    // All nine files hold the same three bytes, so the type can only come from the name. The
    // length is given because the first byte is a NUL, which would make a plain literal an empty
    // string.
    for (const auto& c : cases) {
        put(mdir_ / c.name, std::string("\0\x01\xff", 3));
        auto r = mirror_read_b64(root_, sub_, c.name);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, data_url(c.mime, std::string("\0\x01\xff", 3))) << c.name;
    }
}

TEST_F(Mirror, LinksInsideTheMirrorNeverLeadOutside) {
    fs::path outside = base_ / "outside";
    put(outside / "secret.png", "SECRET");
    fs::create_directories(mdir_);
    // One link stands in for a folder and one for a file, so both a path that passes through a
    // link and a path that ends in one are covered.
    fs::create_directory_symlink(outside, mdir_ / "背景");
    fs::create_symlink(outside / "secret.png", mdir_ / "link.png");

    EXPECT_EQ(mirror_write_b64(root_, sub_, "背景/new.png", data_url("image/png", "X")).error, "镜像相对路径越界");
    EXPECT_EQ(mirror_write_b64(root_, sub_, "背景/a/new.png", data_url("image/png", "X")).error, "镜像相对路径越界");
    // The error alone is not enough: these checks show that no file, and no intermediate folder
    // "a", was made through the link before the refusal.
    EXPECT_FALSE(fs::exists(outside / "new.png"));
    EXPECT_FALSE(fs::exists(outside / "a"));
    EXPECT_EQ(mirror_read_b64(root_, sub_, "背景/secret.png").error, "镜像相对路径越界");
    EXPECT_EQ(mirror_read_b64(root_, sub_, "link.png").error, "镜像相对路径越界");
    EXPECT_EQ(mirror_make_dirs(root_, sub_, {"背景/sub"}).error, "镜像相对路径越界");
    EXPECT_FALSE(fs::exists(outside / "sub"));
    // Writing onto the link's own name is "something exists there".
    auto w = mirror_write_b64(root_, sub_, "link.png", data_url("image/png", "X"));
    ASSERT_TRUE(w.ok) << w.error;
    // Unlike the read, this is no error: the name is taken, so the answer is false and the link's
    // target keeps its bytes.
    EXPECT_EQ(w.value, false);
    EXPECT_EQ(slurp(outside / "secret.png"), "SECRET");
}

TEST_F(Mirror, WriteNeverOverwritesAndLeavesNoTemporaryFile) {
    auto w = mirror_write_b64(root_, sub_, "图片/f/x.jpg", data_url("image/jpeg", "JPEG1"));
    ASSERT_TRUE(w.ok) << w.error;
    // The value tells whether the file was written. False means the name was already taken, and is
    // still a successful call, so callers have to look at both ok and value.
    EXPECT_EQ(w.value, true);
    EXPECT_EQ(slurp(mdir_ / "图片/f/x.jpg"), "JPEG1");

    w = mirror_write_b64(root_, sub_, "图片/f/x.jpg", data_url("image/jpeg", "OTHER"));
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.value, false);
    EXPECT_EQ(slurp(mdir_ / "图片/f/x.jpg"), "JPEG1");

    // A folder in the way is "something exists" too.
    fs::create_directories(mdir_ / "图片/dir.png");
    w = mirror_write_b64(root_, sub_, "图片/dir.png", data_url("image/png", "X"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.value, false);

    // Only the payload up to a second comma is decoded.
    w = mirror_write_b64(root_, sub_, "two.bin", "data:x;base64," + base64_encode("AB") + ",junk");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(slurp(mdir_ / "two.bin"), "AB");

    // Walks the whole mirror after both completed and refused writes, since either kind could
    // leave a temporary file behind.
    for (const auto& e : fs::recursive_directory_iterator(mdir_))
        EXPECT_EQ(e.path().filename().string().find("~vel-"), std::string::npos) << e.path();
}

TEST_F(Mirror, BadDataUrlCreatesNothing) {
    // The first URL has no comma and the second has characters outside the base64 alphabet. Both
    // must fail before a folder is made, which the missing mdir_ shows at the end.
    EXPECT_EQ(mirror_write_b64(root_, sub_, "背景/a/x.png", "no comma").error, "bad data url");
    EXPECT_FALSE(mirror_write_b64(root_, sub_, "背景/a/x.png", "data:image/png;base64,@@@").ok);
    EXPECT_FALSE(fs::exists(mdir_));
}

TEST_F(Mirror, MakeDirsCountsOnlyNewFolders) {
    auto r = mirror_make_dirs(root_, sub_, {"背景/a"});
    ASSERT_TRUE(r.ok) << r.error;
    // The root, the mirror folder and "背景" are all new as well, yet the answer is 1: requested
    // entries are counted, not the parents made on the way.
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(fs::is_directory(mdir_ / "背景/a"));
    r = mirror_make_dirs(root_, sub_, {"背景/a"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, 0);
    // Cleaned like every other path; entries that clean to nothing are skipped.
    r = mirror_make_dirs(root_, sub_, {"../../escape", "", "/\\", "立绘\\角色\\主角", "立绘/角色"});
    ASSERT_TRUE(r.ok) << r.error;
    // Of the five entries, "escape" and "立绘/角色/主角" are new, two clean to nothing, and "立绘/角色"
    // already exists as the parent of the entry before it, which gives 2.
    EXPECT_EQ(r.value, 2);
    EXPECT_TRUE(fs::is_directory(mdir_ / "escape"));
    EXPECT_FALSE(fs::exists(fs::path(root_) / "escape"));
    EXPECT_TRUE(fs::is_directory(mdir_ / "立绘/角色/主角"));
}

TEST_F(Mirror, ScanListsLibraryFilesOnly) {
    put(mdir_ / "背景/b.png", "b");
    put(mdir_ / "背景/a/c.png", "cc");
    put(mdir_ / "B.png", "B");
    put(mdir_ / "a.png", "a");
    put(mdir_ / "~tmp.png", "x");
    put(mdir_ / ".git/config", "x");
    put(mdir_ / "x.tmp", "x");
    put(mdir_ / "~dir/inner.png", "x");
    fs::create_symlink(mdir_ / "a.png", mdir_ / "link.png");
    fs::create_directory_symlink(mdir_ / "背景", mdir_ / "linkdir");
    // A FIFO has a library-like name but is no regular file, and opening one for reading could
    // block until a writer appears.
    ASSERT_EQ(mkfifo((mdir_ / "fifo.png").c_str(), 0600), 0);
    {
        // ftruncate sets the size without writing data, so these large files normally take almost
        // no disk space.
        int fd = ::open((mdir_ / "big.png").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit must be left out, while edge.png, at exactly the limit, must be
        // listed.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMirrorMaxFile) + 1), 0);
        ::close(fd);
        fd = ::open((mdir_ / "edge.png").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMirrorMaxFile)), 0);
        ::close(fd);
    }
    auto r = mirror_scan(root_, sub_);
    ASSERT_TRUE(r.ok) << r.error;
    // The order is by bytes of the relative path: "B" (0x42) comes before "a" (0x61), both before
    // the UTF-8 lead byte of "背", and "背景/a/c.png" before "背景/b.png". The index checks below
    // depend on it.
    EXPECT_EQ(rels(r.value),
              (std::vector<std::string>{"B.png", "a.png", "edge.png", "背景/a/c.png", "背景/b.png"}));
    EXPECT_EQ(r.value[0], Json::parse(R"({"rel":"B.png","name":"B.png","size":1})"));
    EXPECT_EQ(r.value[3]["name"], "c.png");
    EXPECT_EQ(r.value[3]["size"], 2);
}

TEST_F(Mirror, ScanOfAMissingFolderCreatesNothing) {
    auto r = mirror_scan(root_, sub_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, Json::array());
    EXPECT_FALSE(fs::exists(root_));
    // A link in place of the mirror folder is no folder either.
    fs::create_directories(base_ / "elsewhere");
    // The link's target holds a file that would be listed if the scan followed the link, so an
    // empty result really shows that it did not.
    put(base_ / "elsewhere/a.png", "a");
    fs::create_directories(root_);
    fs::create_directory_symlink(base_ / "elsewhere", mdir_);
    r = mirror_scan(root_, sub_);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json::array());
}

TEST_F(Mirror, AnUnreadableFolderIsReportedNotFatal) {
    // Root can read a folder whatever its mode bits say, so the error row would not appear.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    put(mdir_ / "a.png", "a");
    put(mdir_ / "locked/x.png", "x");
    put(mdir_ / "z.png", "z");
    fs::permissions(mdir_ / "locked", fs::perms::none);
    auto r = mirror_scan(root_, sub_);
    ASSERT_TRUE(r.ok) << r.error;
    // The locked folder gets one row of its own in sorted position, carrying "error", and its
    // x.png is not listed. The scan goes on to z.png and still succeeds.
    ASSERT_EQ(r.value.size(), 3u);
    EXPECT_EQ(r.value[1]["rel"], "locked");
    EXPECT_TRUE(r.value[1].contains("error"));
    EXPECT_EQ(r.value[2]["rel"], "z.png");
}

TEST_F(Mirror, CommandsAnswerThroughTheDispatcher) {
    test::RecordingEnv env;
    // The inner braces around the single folder make a JSON array, while the outer pairs that
    // start with a string make an object.
    Json args = {{"root", root_}, {"sub", sub_}, {"folders", {"背景/a"}}};
    auto r = dispatch_command_text("mirror_make_dirs", args.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 1);
    args = {{"root", root_}, {"sub", sub_}, {"rel", "背景/a/d.png"}, {"dataUrl", data_url("image/png", "D")}};
    r = dispatch_command_text("mirror_write_b64", args.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, true);
    args = {{"root", root_}, {"sub", sub_}};
    r = dispatch_command_text("mirror_scan", args.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    // The size is 1 because the file holds the decoded byte "D", not its base64 text.
    EXPECT_EQ(r.value, Json::parse(R"([{"rel":"背景/a/d.png","name":"d.png","size":1}])"));
    args = {{"root", root_}, {"sub", sub_}, {"rel", "背景/a/d.png"}};
    r = dispatch_command_text("mirror_read_b64", args.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, data_url("image/png", "D"));
}

}  // namespace
}  // namespace vel
