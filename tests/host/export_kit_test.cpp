/*
 * Covers the export of a kit: the rules that turn given names into paths, the writing of the
 * files, and the game kit that adds a runnable player with an optional icon. Names are cleaned
 * first, and entries with an unusable name or no content are skipped without an error. Files are
 * written in list order, and the first failure ends the command with the earlier files left on
 * disk. The player is written after them and its icon is appended last, so a bad icon still leaves
 * a complete plain kit. The last test runs the same path through the dispatcher.
 */
#include "dispatcher.h"
#include "export_kit.h"
#include "icon_pack.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

// ---- pure naming rules ----

TEST(ExportKitNames, SubFolder) {
    // Separators, reserved characters and each ".." pair are dropped, not replaced. "..." loses
    // one pair and keeps a dot, while "..//.." loses everything and falls back to the default
    // folder name. Spaces at the ends stay.
    const std::pair<const char*, const char*> cases[] = {
        {"..//..", "导出"},
        {"", "导出"},
        {"a/b", "ab"},
        {"a..b", "ab"},
        {"...", "."},
        {"a\\b:c*d?e\"f<g>h|i", "abcdefghi"},
        {"我的Vellora工程", "我的Vellora工程"},
        {"  spaced  ", "  spaced  "},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_kit_sub(in), want) << "sub " << in;
}

TEST(ExportKitNames, FileNames) {
    // A null result means that the entry is not written. Backslashes count as separators and
    // leading ones are removed. ".." is refused only when it is a whole path part, and a colon
    // only where it would follow a drive letter: "c:x.txt" is refused, "assets/a:b" is not.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"game/index.html", "game/index.html"},
        {"///lead.txt", "lead.txt"},
        {"\\game\\assets\\media0.png", "game/assets/media0.png"},
        {"../x", std::nullopt},
        {"game/../../x", std::nullopt},
        {"game/..", std::nullopt},
        {"..", std::nullopt},
        {"..\\x", std::nullopt},
        {"c:x.txt", std::nullopt},
        {"C:\\game\\x.txt", std::nullopt},
        // ".." or ":" inside a name is an ordinary name.
        {"a..b.txt", "a..b.txt"},
        {"assets/v1..2.png", "assets/v1..2.png"},
        {"...txt", "...txt"},
        {"assets/a:b", "assets/a:b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(kit_file_rel(in), want) << "name " << in;
}

TEST(ExportKitNames, PlayerName) {
    // One ".exe" is removed in either letter case, then the ends are trimmed of blanks and dots.
    // "a.exe.exe" keeps its first suffix, and "..exe" is left with a single dot, which is trimmed
    // away too. Whatever ends up empty becomes "game".
    const std::pair<const char*, const char*> cases[] = {
        {" My Game. ", "My Game"},
        {"***", "game"},
        {"   ", "game"},
        {"My Game.exe", "My Game"},
        {"My Game.EXE", "My Game"},
        {"a.exe.exe", "a.exe"},
        {"..exe", "game"},
        {"游戏 <1>.exe", "游戏 1"},
        {"\xE3\x80\x80标题\xE3\x80\x80.exe", "标题"},  // ideographic spaces
        {"a/b\\c:d", "abcd"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(player_exe_name(in), want) << "playerName " << in;
}

// ---- writing ----

class ExportKit : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs and tests apart.
        dir = fs::temp_directory_path() / ("vel-kit-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The output root is named but not created, so tests can see whether the code under test
        // makes it.
        root = (dir / "out").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static KitFile text(const char* name, std::string t) { return KitFile{name, std::move(t), std::nullopt}; }
    static KitFile b64(const char* name, std::string b) { return KitFile{name, std::nullopt, std::move(b)}; }
    // Every regular file under `p`, as relative paths.
    static std::set<std::string> tree(const fs::path& p) {
        std::set<std::string> out;
        // A folder that was never made counts as empty, because the iterator would throw on it.
        if (!fs::exists(p)) return out;
        for (const auto& e : fs::recursive_directory_iterator(p)) {
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), p).string());
        }
        return out;
    }

    fs::path dir;
    std::string root;
};

TEST_F(ExportKit, WritesNamedFilesSkipsTheRestAndCountsWhatWasWritten) {
    std::vector<KitFile> files = {
        text("///lead.txt", "首行 <img src=x onerror=alert(1)>"),
        b64("\\assets\\bin\\m0.bin", "AAEC/w=="),
        KitFile{"both.txt", "T", "Qg=="},  // text wins
        KitFile{"neither.txt", std::nullopt, std::nullopt},
        text("../escape.txt", "x"),
        text("v1..2.png", "x"),
        text("c:d.txt", "x"),
    };
    CmdResult r = write_kit_files(root, "..//..", files);
    ASSERT_TRUE(r.ok) << r.error;
    // Seven entries go in and four are written: "neither.txt" has no content, and "../escape.txt"
    // and "c:d.txt" are refused by name. None of the three is an error.
    EXPECT_EQ(r.value, 4);

    fs::path target = fs::path(root) / "导出";
    // The listing starts above the root, so a file that escaped the target folder would show up
    // here.
    EXPECT_EQ(tree(dir), (std::set<std::string>{"out/导出/lead.txt", "out/导出/assets/bin/m0.bin", "out/导出/both.txt",
                                                "out/导出/v1..2.png"}));
    EXPECT_EQ(slurp(target / "lead.txt"), "首行 <img src=x onerror=alert(1)>");
    // The explicit length is needed because the data starts with a zero byte.
    EXPECT_EQ(slurp(target / "assets/bin/m0.bin"), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(slurp(target / "both.txt"), "T");

    // Existing files are replaced; a slash inside the sub is dropped.
    r = write_kit_files(root, "a/b", {text("lead.txt", "new"), text("lead.txt", "newer")});
    ASSERT_TRUE(r.ok) << r.error;
    // Both entries count although they share a name, and the later one wins.
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(slurp(fs::path(root) / "ab" / "lead.txt"), "newer");
}

TEST_F(ExportKit, AnEmptyListCreatesNothing) {
    CmdResult r = write_kit_files(root, "web", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ExportKit, TheFirstFailureEndsTheCommandAndKeepsEarlierFiles) {
    const std::regex os_error(R"(.+ \(os error \d+\)$)");
    // A file where a folder is needed.
    CmdResult r = write_kit_files(root, "k", {text("one.txt", "1"), text("one.txt/two.txt", "2"), text("three.txt", "3")});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_match(r.error, os_error)) << r.error;
    // "one.txt" already exists as a file, so "one.txt/two.txt" cannot get its folder. The third
    // entry is never tried.
    EXPECT_EQ(tree(fs::path(root) / "k"), std::set<std::string>{"one.txt"});
    EXPECT_EQ(slurp(fs::path(root) / "k" / "one.txt"), "1");

    // A folder where a file is to be written.
    fs::create_directories(fs::path(root) / "k2" / "taken");
    r = write_kit_files(root, "k2", {text("first.txt", "1"), text("taken", "2")});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_match(r.error, os_error)) << r.error;
    EXPECT_TRUE(fs::exists(fs::path(root) / "k2" / "first.txt"));

    // Bad Base64 answers the decoder's message.
    r = write_kit_files(root, "k3", {text("first.txt", "1"), b64("bad.bin", "A=B=")});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.find("os error"), std::string::npos) << r.error;
    EXPECT_FALSE(r.error.empty());
    // The content is decoded before its file is created, so "bad.bin" must not appear even as an
    // empty file.
    EXPECT_EQ(tree(fs::path(root) / "k3"), std::set<std::string>{"first.txt"});
}

TEST_F(ExportKit, BlankRootIsRefused) {
    // The last value is the ideographic space U+3000, which counts as blank just like ASCII spaces
    // and tabs.
    for (const char* blank : {"", "  \t", "\xE3\x80\x80"}) {
        EXPECT_EQ(write_kit_files(blank, "s", {text("a.txt", "x")}).error, "目标目录为空");
        EXPECT_EQ(export_player_kit(blank, "s", "p", {}, std::nullopt, "P").error, "目标目录为空");
    }
}

// ---- the game kit ----

const std::string kPlayer = std::string("\x7f" "ELF fake player\0bytes", 22);

// Encodes bytes as Base64 so that the tests can hand over icons they have built. Three bytes form
// a 24-bit number that is cut into four 6-bit indexes: 00 01 02 gives 0, 0, 4, 2, or "AAEC".
std::string ico_b64(const std::string& bytes) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The step through unsigned char matters where char is signed: a byte such as 0x89 would
    // otherwise be sign-extended and spoil the higher bits.
    auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
        for (int s : {18, 12, 6, 0}) out.push_back(chars[(v >> s) & 63]);
    }
    // One byte left over gives two letters and two padding signs, two bytes give three letters and
    // one. A single 0xFF becomes 0xFF0000, with indexes 63 and 48, or "/w==".
    if (bytes.size() - i == 1) {
        uint32_t v = u(i) << 16;
        out += {chars[v >> 18], chars[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        uint32_t v = (u(i) << 16) | (u(i + 1) << 8);
        out += {chars[v >> 18], chars[(v >> 12) & 63], chars[(v >> 6) & 63], '='};
    }
    return out;
}

// An ICO file: a header with `count`, then the given raw entries and data.
struct IcoEntry {
    uint8_t w, h;
    uint16_t bpp;
    uint32_t size, offset;
};
// Count, sizes and offsets are written exactly as given, without checks, so that a test can build
// a directory that contradicts its data. The header takes 6 bytes and each entry 16, which puts
// the data at 22 for one entry and at 38 for two.
std::string ico_file(uint16_t count, const std::vector<IcoEntry>& entries, const std::string& data) {
    std::string out;
    // ICO numbers are little-endian, so the low byte goes first, and the 32-bit writer sends its
    // low half first.
    auto u16 = [&](uint16_t v) { out.push_back(static_cast<char>(v & 0xff)); out.push_back(static_cast<char>(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v & 0xffff)); u16(static_cast<uint16_t>(v >> 16)); };
    u16(0);
    u16(1);
    u16(count);
    for (const auto& e : entries) {
        out.push_back(static_cast<char>(e.w));
        out.push_back(static_cast<char>(e.h));
        out.push_back(0);
        out.push_back(0);
        u16(1);
        u16(e.bpp);
        u32(e.size);
        u32(e.offset);
    }
    return out + data;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
// The literal contains zero bytes, so its length is given: 4 bytes of prefix and 8 of text.
const std::string kDib = std::string("\x28\0\0\0dib-body", 12);

// Four files, one of them Base64. Tests that count the folder's content expect five with the
// player.
std::vector<KitFile> game_files() {
    return {
        KitFile{"game/index.html", "<!DOCTYPE html><title>t</title>", std::nullopt},
        KitFile{"game/window.json", R"({"title":"My Game","width":960,"height":540})", std::nullopt},
        KitFile{"game/assets/media0.png", std::nullopt, "iVBORw0KGgo="},
        KitFile{"README.txt", "【My Game】", std::nullopt},
    };
}

TEST_F(ExportKit, GameKitWritesFilesAndARunnablePlayerWithTheIconInside) {
    // Two frames laid out in reverse order inside the file.
    std::string ico = ico_file(2, {{48, 48, 32, static_cast<uint32_t>(kPng.size()), 38 + static_cast<uint32_t>(kDib.size())},
                                   {16, 16, 32, static_cast<uint32_t>(kDib.size()), 38}},
                               kDib + kPng);
    // The picture for the 16-pixel frame lies at 38 and the one for the 48-pixel frame behind it
    // at 50, although the directory names the larger first. The blanks and the newline around the
    // Base64 text must be tolerated.
    CmdResult r = export_player_kit(root, "我的Vellora工程", " My Game. ", game_files(), "  " + ico_b64(ico) + "\n", kPlayer);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 4) << "the player is not counted";

    fs::path target = fs::path(root) / "我的Vellora工程";
    EXPECT_EQ(tree(target), (std::set<std::string>{"My Game", "README.txt", "game/index.html", "game/window.json",
                                                   "game/assets/media0.png"}));
    fs::path exe = target / "My Game";
    struct stat st{};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // Owner, group and others all need the execute bit, so the masked value is compared with the
    // full mask.
    EXPECT_EQ(st.st_mode & 0111, 0111u) << "the player can be run";

    std::string bytes = slurp(exe);
    ASSERT_GT(bytes.size(), kPlayer.size());
    // The icon data goes behind the program, so the file grows while its first part stays byte for
    // byte the same.
    EXPECT_EQ(bytes.substr(0, kPlayer.size()), kPlayer) << "the program itself is unchanged";
    auto frames = icon::find_icon_pack(bytes);
    ASSERT_EQ(frames.size(), 2u);
    // Frames come back in directory order, not in the order of their data.
    EXPECT_EQ(frames[0].width, 48);
    EXPECT_EQ(frames[0].data, kPng);
    EXPECT_EQ(frames[1].width, 16);
    EXPECT_EQ(frames[1].bpp, 32);
    EXPECT_EQ(frames[1].data, kDib);
    EXPECT_EQ(icon::read_icon_pack(exe.string()).size(), 2u) << "read from disk the way the player does";

    // A later export without an icon writes the plain player again.
    r = export_player_kit(root, "我的Vellora工程", "My Game.exe", game_files(), "   ", kPlayer);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(exe), kPlayer);
    EXPECT_TRUE(icon::find_icon_pack(slurp(exe)).empty());
}

TEST_F(ExportKit, IconFailuresNameTheProblemAndKeepWhatWasWritten) {
    struct Case {
        const char* what;
        std::string b64;
        std::string error;
    };
    const uint32_t n = static_cast<uint32_t>(kPng.size());
    // The sizes are chosen close to the limits. With one entry the file has 22 + 16 = 38 bytes,
    // and offset 23 makes the frame end at 39, one too far. With two entries it has 54: the first
    // frame ends exactly there and is accepted, the second ends at 55. Two announced entries would
    // need 38 bytes, but that file has only 23. Frames are numbered from 1 in the messages.
    const Case cases[] = {
        {"five bytes", ico_b64(std::string(5, '\0')), "图标文件过小"},
        {"no frames", ico_b64(ico_file(0, {}, kPng)), "图标目录不完整"},
        {"count 2, one entry", ico_b64(ico_file(2, {{16, 16, 32, 1, 22}}, "x")), "图标目录不完整"},
        {"offset past the end", ico_b64(ico_file(1, {{16, 16, 32, n, 23}}, kPng)), "图标第 1 帧数据越界"},
        // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits: still out of bounds.
        {"offset near 4 GiB", ico_b64(ico_file(1, {{16, 16, 32, 0x20, 0xFFFFFFF0u}}, kPng)), "图标第 1 帧数据越界"},
        {"second frame", ico_b64(ico_file(2, {{16, 16, 32, n, 38}, {32, 32, 32, n, 39}}, kPng)), "图标第 2 帧数据越界"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, files left by the previous case would satisfy the count below.
        fs::remove_all(root);
        CmdResult r = export_player_kit(root, "kit", "g", game_files(), c.b64, kPlayer);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(tree(fs::path(root) / "kit").size(), 5u) << "kit files and the player stay";
        // The player is still the plain program, so a refused icon adds no partial data to it.
        EXPECT_EQ(slurp(fs::path(root) / "kit" / "g"), kPlayer);
    }

    CmdResult r = export_player_kit(root, "kit", "g", {}, "@@@@", kPlayer);
    ASSERT_FALSE(r.ok);
    // The fixed prefix must come first. The decoder's own wording after it is not pinned.
    EXPECT_EQ(r.error.rfind("图标数据解码失败: ", 0), 0u) << r.error;
}

TEST_F(ExportKit, APlayerNameThatMeetsTheGameFolderIsMovedAside) {
    // "***" cleans to "game", which the kit already uses as a folder for its files. The player
    // then gets the suffix "-player".
    CmdResult r = export_player_kit(root, "s", "***", game_files(), std::nullopt, kPlayer);
    ASSERT_TRUE(r.ok) << r.error;
    fs::path target = fs::path(root) / "s";
    EXPECT_TRUE(fs::is_directory(target / "game"));
    EXPECT_EQ(slurp(target / "game-player"), kPlayer);

    // "README.txt" as a title would replace the readme.
    r = export_player_kit(root, "s", "README.txt.exe", game_files(), std::nullopt, kPlayer);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(target / "README.txt"), "【My Game】");
    // Only one ".exe" is removed, so the name left equals that of a kit file and the same suffix
    // applies.
    EXPECT_EQ(slurp(target / "README.txt-player"), kPlayer);
}

TEST_F(ExportKit, TargetFolderThatCannotBeMadeIsAnError) {
    // The root is an ordinary file, so no folder can be made beneath it. Unlike a permission bit,
    // this stops the root user too.
    std::ofstream(dir / "plain-file") << "x";
    CmdResult r = export_player_kit((dir / "plain-file").string(), "s", "g", game_files(), std::nullopt, kPlayer);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(std::regex_match(r.error, std::regex(R"(创建导出目录失败: .+ \(os error \d+\))"))) << r.error;
}

TEST_F(ExportKit, TheCommandsWriteTheRealPlayerThroughTheDispatcher) {
    ASSERT_GT(embedded_player().size(), 10000u);
    // The literal is split because a hex escape takes all hex digits that follow, and "E" is one.
    EXPECT_EQ(embedded_player().substr(0, 4), "\x7f" "ELF");

    test::RecordingEnv env;
    // Null for "b64" and "iconB64" has to decode like an absent value, so the second file is
    // written from its text and the player gets no icon.
    Json args = {{"root", root},
                 {"sub", "我的Vellora工程"},
                 {"playerName", "Demo.exe"},
                 {"files", Json::array({Json{{"name", "game/index.html"}, {"text", "<p>hi</p>"}},
                                        Json{{"name", "README.txt"}, {"text", "r"}, {"b64", nullptr}}})},
                 {"iconB64", nullptr}};
    CmdResult r = dispatch_command_text("export_player_kit", args.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(slurp(fs::path(root) / "我的Vellora工程" / "Demo"), std::string(embedded_player()));

    // The root is pasted into the JSON text without escaping, which holds as long as the temporary
    // path has no quotes or backslashes.
    r = dispatch_command_text("write_kit_files",
                              R"({"root":")" + root + R"(","sub":"web","files":[{"name":"游戏.html","text":"x"}]})", env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(slurp(fs::path(root) / "web" / "游戏.html"), "x");
}

}  // namespace
}  // namespace vel
