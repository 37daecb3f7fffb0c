/*
 * Checks how a download gets its file name and folder, how its outcome is reported to the page,
 * and how its content reaches the target. The content goes to a temporary file beside the target,
 * and a commit step then puts it in place. The file functions answer with an error text, where the
 * empty string means success.
 */
#include "downloads.h"
#include "files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Downloads, ProposedNameAndFolder) {
    // Only the part after the last slash or backslash is kept, then control characters and leading
    // dots go. "bad\nname\t.json" loses its newline and tab, and a name with nothing left becomes
    // "download".
    const std::pair<std::string, std::string> names[] = {
        {"快照_2026.velproj", "快照_2026.velproj"},
        {"../../etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"bad\nname\t.json", "badname.json"},
        {"...hidden", "hidden"},
        {"", "download"},
        {"/", "download"},
    };
    for (const auto& [in, want] : names) EXPECT_EQ(download_file_name(in), want) << in;
    EXPECT_EQ(downloads_folder("/home/u/下载", "/home/u"), "/home/u/下载");
    EXPECT_EQ(downloads_folder(nullptr, "/home/u"), "/home/u");
    EXPECT_EQ(downloads_folder("", "/home/u"), "/home/u");
}

TEST(Downloads, TheReportIsSafeToPutIntoAPage) {
    auto j = nlohmann::json::parse(download_report("</script>.json", false, "", false, "disk <full>"));
    EXPECT_EQ(j["name"], "</script>.json");
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "disk <full>");
    // The parsed report gives the "<" back while the raw text has none, so it must be escaped
    // inside the JSON strings. A literal "</script>" would end the script element around it.
    EXPECT_EQ(download_report("a", true, "/x/a", false, "").find('<'), std::string::npos);
    EXPECT_EQ(download_report("</script>", true, "/x", false, "").find('<'), std::string::npos);
}

TEST(Downloads, ATemporaryFileBesideTheTargetBecomesTheFileWhole) {
    fs::path dir = fs::temp_directory_path() / ("vel-dl-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path target = dir / "快照.velproj";
    std::ofstream(target) << "old";
    std::string temp;
    ASSERT_EQ(make_temp_beside(target.string(), temp), "");
    EXPECT_EQ(fs::path(temp).parent_path(), dir);
    // The temporary is a hidden file named after its target. Sharing the folder keeps both on one
    // file system, which a rename needs.
    EXPECT_EQ(fs::path(temp).filename().string().rfind(".快照.velproj.vel-", 0), 0u) << temp;
    EXPECT_EQ(slurp(target), "old") << "untouched meanwhile";
    std::ofstream(temp) << "new content";
    ASSERT_EQ(commit_temp(temp, target.string()), "");
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no temporary left";
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);

    // A folder that cannot take the file: the error, nothing left behind.
    fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    std::string t2;
    // Root ignores permission bits and could create the file anyway, so the check is left out for
    // that user.
    if (::geteuid() != 0) {
        EXPECT_NE(make_temp_beside((locked / "x.json").string(), t2), "");
    }
    // A rename that fails removes the temporary.
    std::string t3;
    ASSERT_EQ(make_temp_beside((dir / "y.json").string(), t3), "");
    fs::create_directory(dir / "y.json");
    fs::create_directory(dir / "y.json" / "inside");  // a non-empty folder cannot be replaced
    EXPECT_NE(commit_temp(t3, (dir / "y.json").string()), "");
    EXPECT_FALSE(fs::exists(t3));
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vel
