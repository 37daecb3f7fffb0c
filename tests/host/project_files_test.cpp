#include "dispatcher.h"
#include "files.h"
#include "project_files.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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

    std::ofstream(dir / "bad.velproj", std::ios::binary) << "{\"a\":\"\xff\"}";
    CmdResult bad = load_velproj((dir / "bad.velproj").string());
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");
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
