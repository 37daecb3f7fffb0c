/*
 * Checks the commands that reach out to the desktop and the system: opening addresses and folders,
 * finding the program's folder and the projects folder, and quoting values into the page script.
 * RecordingEnv takes the place of the desktop, so an accepted target ends in its launched list and
 * nothing opens.
 */
#include "commands.h"
#include "dispatcher.h"
#include "host_api.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vel {
namespace {

TEST(OpenExternal, RefusesWhatIsNotAWebAddressOrAFolder) {
    test::RecordingEnv env;
    // The refusals have different reasons: /bin/sh exists but is no folder, and one https address
    // carries a line break. One env serves the whole table, so the empty list at the end covers
    // every row.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/bin/sh", "", "relative/folder",
                            "ftp://example.com/", "https://a.example/\nx", "/no/such/folder/anywhere"}) {
        SCOPED_TRACE(url);
        CmdResult r = open_external(url, env);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_TRUE(env.launched.empty());
}

TEST(OpenExternal, OpensWebAddressesExactlyAndFoldersAsFileUris) {
    test::RecordingEnv env;
    const std::string tricky = "https://example.com/a?b=1&c=\"q\"&d='x'";
    // The upper-case row shows that the scheme is matched without regard to case; quotes and
    // ampersands must arrive unescaped.
    for (const std::string& url : {std::string("http://example.com/"), tricky, std::string("HTTPS://EXAMPLE.COM"),
                                   std::string("mailto:someone@example.com")}) {
        CmdResult r = open_external(url, env);
        EXPECT_TRUE(r.ok) << url << ": " << r.error;
    }
    ASSERT_EQ(env.launched.size(), 4u);
    EXPECT_EQ(env.launched[1], tricky);

    fs::path dir = fs::temp_directory_path() / "vel open ext";
    fs::create_directories(dir);
    CmdResult r = open_external(dir.string(), env);
    EXPECT_TRUE(r.ok) << r.error;
    // rfind with position 0 asks whether the text starts with the prefix. The blanks in the folder
    // name come back as %20, as a URI needs.
    EXPECT_EQ(env.launched.back().rfind("file:///", 0), 0u);
    EXPECT_NE(env.launched.back().find("vel%20open%20ext"), std::string::npos);
    fs::remove_all(dir);
}

TEST(OpenExternal, HandlerFailureIsTheAnswer) {
    test::RecordingEnv env;
    env.launch_error = "no handler";
    CmdResult r = open_external("https://example.com/", env);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no handler");
}

TEST(ExeDir, ParentFolderTable) {
    EXPECT_EQ(parent_folder_text("/opt/vellora/vellora-editor"), "/opt/vellora");
    EXPECT_EQ(parent_folder_text("/vellora-editor"), "/");
    EXPECT_EQ(parent_folder_text("/"), "");
    // The byte FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, as the path has to
    // travel as JSON text.
    EXPECT_EQ(parent_folder_text("/opt/\xff/x"), "/opt/\xEF\xBF\xBD");

    test::RecordingEnv env;
    CmdResult r = dispatch_command_text("exe_dir", "{}", env);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(fs::path(r.value.get<std::string>()), fs::canonical("/proc/self/exe").parent_path());
}

TEST(DefaultProjectsDir, IsCreatedUnderDocuments) {
    test::RecordingEnv env;
    CmdResult r = dispatch_command_text("default_projects_dir", "{}", env);
    ASSERT_TRUE(r.ok) << r.error;
    fs::path p(r.value.get<std::string>());
    EXPECT_EQ(p.filename(), "VelloraProjects");
    EXPECT_TRUE(fs::is_directory(p));
}

TEST(DefaultProjectsDir, WithoutADocumentsFolderTheHomeFolderHoldsIt) {
    const struct {
        const char* docs;
        const char* want;
    } cases[] = {
        {"/home/u/文档", "/home/u/文档/VelloraProjects"},
        {nullptr, "/home/u/VelloraProjects"},
        {"", "/home/u/VelloraProjects"},
    };
    for (const auto& c : cases) EXPECT_EQ(projects_dir_in(c.docs, "/home/u"), c.want) << (c.docs ? c.docs : "null");
}

TEST(ShellOps, AdmittedOnlyForMainAndSplitWindows) {
    EXPECT_TRUE(shell_ops_admitted("main"));
    EXPECT_TRUE(shell_ops_admitted("vel_ms_tracks"));
    EXPECT_TRUE(shell_ops_admitted("vel_ms_"));
    EXPECT_FALSE(shell_ops_admitted("Main"));
    EXPECT_FALSE(shell_ops_admitted("other"));
    // The prefix needs its second underscore; the bare prefix above is enough.
    EXPECT_FALSE(shell_ops_admitted("vel_mstracks"));
    EXPECT_FALSE(shell_ops_admitted(""));
}

TEST(HostApi, ValuesAreQuotedSafely) {
    std::string s = host_api_script("vellora://app/", "t0k", "a'b</script>");
    // The quote is escaped so the string literal goes on, and < is written as \x3c so the HTML
    // parser meets no closing script tag.
    EXPECT_NE(s.find("'a\\'b\\x3c/script>'"), std::string::npos);
    EXPECT_EQ(s.find("@@"), std::string::npos);
    EXPECT_NE(make_token(), make_token());
    EXPECT_EQ(make_token().size(), 32u);
}

}  // namespace
}  // namespace vel
