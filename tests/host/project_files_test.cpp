#include "dispatcher.h"
#include "files.h"
#include "project_files.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vel {
namespace {

class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vel-pf-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
    // The temporary files that writes of `name` left in the folder.
    std::vector<fs::path> leftovers(const std::string& name) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().rfind("." + name + ".vel-", 0) == 0) out.push_back(e.path());
        }
        return out;
    }
    static void age(const fs::path& p, std::chrono::seconds by) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - by);
    }
    fs::path dir;
};

TEST_F(ProjectFiles, SaveReplacesWholeFilesAndLoadReadsThemBack) {
    std::string path = (dir / "我的工程.velproj").string();
    std::string doc = R"({"v":1,"title":"标题 <img src=x onerror=alert(1)>","emoji":"😀"})";
    ASSERT_TRUE(save_velproj(path, std::string(5000, 'x')).ok);
    ASSERT_TRUE(save_velproj(path, doc).ok);
    EXPECT_EQ(slurp(path), doc);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left behind";

    CmdResult r = load_velproj(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.get<std::string>(), doc);
}

TEST_F(ProjectFiles, AFailedSaveLeavesThePreviousFileIntact) {
    std::string path = (dir / "p.velproj").string();
    ASSERT_TRUE(save_velproj(path, "old").ok);
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    if (::geteuid() != 0) {  // root writes through permissions
        CmdResult r = save_velproj(path, "new");
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find("(os error 13)"), std::string::npos) << r.error;
        EXPECT_EQ(slurp(path), "old");
    }
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);

    CmdResult missing = save_velproj((dir / "no" / "such" / "p.velproj").string(), "x");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
    CmdResult onto_dir = save_velproj(dir.string(), "x");
    EXPECT_FALSE(onto_dir.ok);
    EXPECT_EQ(slurp(path), "old");
}

TEST_F(ProjectFiles, LoadErrors) {
    CmdResult missing = load_velproj((dir / "none.velproj").string());
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");

    // Bytes that are not UTF-8 are refused whole; UTF-8 comes back as it is
    // (a NUL too: that the text is no JSON is the page's to say).
    const struct {
        const char* what;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"a stray byte", "{\"a\":\"\xff\"}", false},
        {"an overlong slash", "{\"a\":\"\xc0\xaf\"}", false},
        {"an encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", false},
        {"a code point above U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", false},
        {"a sequence cut at the end", "{\"a\":\"\xe4\xb8", false},
        {"Latin-1 text", "{\"title\":\"caf\xe9\"}", false},
        {"four-byte characters", "{\"a\":\"\xf0\x9f\x98\x80\"}", true},
        {"a NUL byte", std::string("{\"a\":\"\0\"}", 9), true},
        {"an empty file", "", true},
    };
    for (const auto& c : cases) {
        fs::path p = dir / "case.velproj";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << c.bytes;
        CmdResult r = load_velproj(p.string());
        if (c.utf8) {
            ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
            EXPECT_EQ(r.value.get<std::string>(), c.bytes) << c.what;
        } else {
            ASSERT_FALSE(r.ok) << c.what;
            EXPECT_EQ(r.error, "stream did not contain valid UTF-8") << c.what;
        }
    }
}

TEST_F(ProjectFiles, AFileNameAtTheLengthLimitStillSaves) {
    // 82 three-byte characters and ".velproj": 254 bytes, one short of what
    // a folder entry may hold; the temporary name must fit as well.
    std::string name;
    for (int i = 0; i < 82; ++i) name += "章";
    name += ".velproj";
    ASSERT_EQ(name.size(), 254u);
    std::string path = (dir / name).string();
    for (const char* doc : {"{\"v\":1}", "{\"v\":2}"}) {
        CmdResult r = save_velproj(path, doc);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(slurp(path), doc);
    }
    EXPECT_EQ(entries(), 1u);
}

// A save that dies while its bytes go out leaves the file it replaces whole.
// The writer is a child process that saves a large document over an older
// one and is ended on the way: by SIGKILL from outside once the temporary
// file has taken part of the bytes, or by the kernel itself (SIGXFSZ) when
// the temporary file reaches a file-size limit set in the child.
TEST_F(ProjectFiles, AWriterKilledMidWriteLeavesTheOldFileWhole) {
    constexpr size_t kBig = size_t(256) << 20;
    constexpr size_t kKillAfter = size_t(8) << 20;
    constexpr rlim_t kSizeLimit = 1 << 20;
    const std::string name = "小说.velproj";
    const fs::path path = dir / name;
    static const char kCycle[] = "{\"v\":1,旧}";
    std::string old;
    while (old.size() < 300000) old += kCycle;

    enum class Death { KillFromOutside, FileSizeLimit };
    for (Death how : {Death::KillFromOutside, Death::FileSizeLimit}) {
        SCOPED_TRACE(how == Death::KillFromOutside ? "SIGKILL during the write" : "SIGXFSZ at 1 MiB");
        bool died_mid_write = false;
        // A kill from outside races the writer; it gets three tries to land.
        for (int attempt = 0; attempt < 3 && !died_mid_write; ++attempt) {
            for (const auto& p : leftovers(name)) fs::remove(p);
            ASSERT_TRUE(save_velproj(path.string(), old).ok);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                struct rlimit no_core{0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                if (how == Death::FileSizeLimit) {
                    struct rlimit lim{kSizeLimit, kSizeLimit};
                    ::setrlimit(RLIMIT_FSIZE, &lim);
                }
                std::string big(kBig, 'n');
                save_velproj(path.string(), big);
                ::_exit(0);
            }
            int status = 0;
            if (how == Death::KillFromOutside) {
                for (;;) {
                    if (::waitpid(pid, &status, WNOHANG) == pid) break;  // finished first
                    auto tmp = leftovers(name);
                    std::error_code ec;
                    if (!tmp.empty() && fs::file_size(tmp[0], ec) >= kKillAfter && !ec) {
                        ::kill(pid, SIGKILL);
                        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                        break;
                    }
                }
            } else {
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            }

            if (WIFEXITED(status)) {
                // The writer won the race: the new document is there whole.
                ASSERT_EQ(how, Death::KillFromOutside) << "the writer was not stopped by the size limit";
                EXPECT_EQ(fs::file_size(path), kBig);
                EXPECT_TRUE(leftovers(name).empty());
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), how == Death::KillFromOutside ? SIGKILL : SIGXFSZ);
            died_mid_write = true;

            EXPECT_EQ(slurp(path), old) << "the old file is byte for byte as it was";
            CmdResult back = load_velproj(path.string());
            ASSERT_TRUE(back.ok) << back.error;
            EXPECT_EQ(back.value.get<std::string>(), old);
            auto tmp = leftovers(name);
            ASSERT_EQ(tmp.size(), 1u) << "the dead writer's temporary file is beside it";
            if (how == Death::FileSizeLimit) EXPECT_EQ(fs::file_size(tmp[0]), kSizeLimit);
            else EXPECT_LT(fs::file_size(tmp[0]), kBig);

            // The next successful save of the file removes the dead
            // writer's full-size leftover at once.
            ASSERT_TRUE(save_velproj(path.string(), "{\"v\":2}").ok);
            EXPECT_FALSE(fs::exists(tmp[0]));
            EXPECT_TRUE(leftovers(name).empty());
            EXPECT_EQ(slurp(path), "{\"v\":2}");
        }
        EXPECT_TRUE(died_mid_write) << "the writer was never caught in the middle of its write";
    }
}

// What killed saves left beside a file goes at the next successful save of
// that file; anything else stays.
TEST_F(ProjectFiles, ASaveRemovesStaleLeftoversOfItsOwnFileOnly) {
    const std::string name = "story.velproj";
    const auto stale = kStaleTempAge + std::chrono::minutes(1);
    const struct {
        const char* entry;
        bool folder;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {".story.velproj.vel-a1B2c3", false, stale, true},
        {".story.velproj.vel-Zz9900", false, std::chrono::hours(48), true},
        // Left before this save began: this save replaced the file whole.
        {".story.velproj.vel-q7W8e9", false, std::chrono::seconds(0), true},
        {".story.velproj.vel-x1Y2z3", false, kStaleTempAge - std::chrono::minutes(2), true},
        {".other.velproj.vel-a1B2c3", false, stale, false},                        // another file's
        {".story.velproj.vel-a1B2c3d", false, stale, false},                       // not the writer's name
        {".story.velproj.vel-a1B2_3", false, stale, false},
        {"story.velproj.vel-a1B2c3", false, stale, false},
        {".story.velproj.vel-f0Ld3r", true, stale, false},                         // a folder
    };
    for (const auto& c : cases) {
        fs::path p = dir / c.entry;
        if (c.folder) fs::create_directory(p);
        else std::ofstream(p) << "partial";
        age(p, c.age);
    }
    ASSERT_TRUE(save_velproj((dir / name).string(), "{}").ok);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.entry), c.removed) << c.entry;
    EXPECT_EQ(slurp(dir / name), "{}");
}

TEST_F(ProjectFiles, WhatIsNoRegularFileIsRefusedAtOnce) {
    // A FIFO would block an ordinary open for good (and with it every later
    // command); a folder or device is no project either.
    fs::path fifo = dir / "pipe.velproj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.velproj");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a FIFO", fifo.string()},
        {"a folder", (dir / "folder.velproj").string()},
        {"a device", "/dev/zero"},
    };
    for (const auto& c : cases) {
        CmdResult r = load_velproj(c.path);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
    // A link to a regular project file is read as the user chose it.
    std::ofstream(dir / "real.velproj") << "{\"v\":1}";
    fs::create_symlink(dir / "real.velproj", dir / "link.velproj");
    EXPECT_EQ(load_velproj((dir / "link.velproj").string()).value, "{\"v\":1}");
}

TEST_F(ProjectFiles, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "links");
    std::ofstream(dir / "real" / "story.velproj") << "old";
    fs::create_symlink(dir / "real" / "story.velproj", dir / "links" / "story.velproj");
    ASSERT_TRUE(save_velproj((dir / "links" / "story.velproj").string(), "new").ok);
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "story.velproj")) << "the link stays a link";
    EXPECT_EQ(slurp(dir / "real" / "story.velproj"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), {}), 1) << "no temporary beside the link";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), {}), 1) << "no temporary beside the target";
}

TEST_F(ProjectFiles, DialogAnswers) {
    test::RecordingEnv env;
    env.next_dialog = {};
    CmdResult cancel = dispatch_command_text("pick_open_path", "{}", env);
    ASSERT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.value.is_null());

    env.next_dialog.path = "/home/u/a\xff.velproj";
    CmdResult chosen = dispatch_command_text("pick_save_path", R"({"defaultName":"a.velproj"})", env);
    ASSERT_TRUE(chosen.ok);
    EXPECT_EQ(chosen.value, "/home/u/a\xEF\xBF\xBD.velproj");

    env.next_dialog = {};
    env.next_dialog.error = "dialog failed";
    CmdResult failed = dispatch_command_text("pick_export_dir", "{}", env);
    ASSERT_FALSE(failed.ok) << "a failure is not a cancel";
    EXPECT_EQ(failed.error, "dialog failed");
}

}  // namespace
}  // namespace vel
