#include "asset_store.h"
#include "dispatcher.h"
#include "export_stream.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

// A fresh folder per test with an asset folder holding two media (a PNG of
// 1,000,003 bytes, so that its base64 runs over several encoder chunks'
// worth of edges, and a small WAV) and the export root beside it.
class ExportStream : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vel-kitpart-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        assets_ = (root_ / "story_assets").string();
        out_ = (root_ / "out").string();
        png_.resize(1000003);
        for (size_t i = 0; i < png_.size(); ++i) png_[i] = static_cast<char>((i * 7919u + (i >> 9)) & 0xff);
        wav_ = std::string("RIFF\0\0\0\0WAVE", 12);
        ASSERT_TRUE(save_asset(assets_, "png-1", "data:image/png;base64," + base64_encode(png_)).ok);
        ASSERT_TRUE(save_asset(assets_, "wav-2", "data:audio/wav;base64," + base64_encode(wav_)).ok);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    KitPiece text(std::string t) const { return KitPiece{KitPiece::Kind::text, std::move(t), {}, {}}; }
    KitPiece stored(const std::string& key, KitPiece::Kind kind) const { return KitPiece{kind, {}, assets_, key}; }

    fs::path root_;
    std::string assets_;
    std::string out_;
    std::string png_;
    std::string wav_;
};

TEST_F(ExportStream, InfoNamesHeldMediaOnly) {
    // A key whose file is gone and a key whose file is a link out of the
    // folder are not held; neither is anything of a folder without index.
    ASSERT_TRUE(save_asset(assets_, "gone-3", "data:image/gif;base64,R0lG").ok);
    fs::remove(fs::path(assets_) / "gone-3.gif");
    std::ofstream(root_ / "outside.bin") << "secret";
    ASSERT_TRUE(save_asset(assets_, "link-4", "data:image/gif;base64,R0lG").ok);
    fs::remove(fs::path(assets_) / "link-4.gif");
    fs::create_symlink(root_ / "outside.bin", fs::path(assets_) / "link-4.gif");

    auto r = kit_media_info(assets_, {"png-1", "wav-2", "gone-3", "link-4", "none-5", "../bad"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"png-1", {{"mime", "image/png"}, {"size", 1000003}}},
                             {"wav-2", {{"mime", "audio/wav"}, {"size", 12}}}}));
    for (const std::string& dir : {std::string(), (root_ / "nowhere").string(), root_.string()}) {
        auto none = kit_media_info(dir, {"png-1"});
        ASSERT_TRUE(none.ok);
        EXPECT_EQ(none.value, Json::object()) << dir;
    }
}

TEST_F(ExportStream, PartsMakeOneFileOfTextsAndStoredMedia) {
    // The same file as the one whole write: text, the stored medium as the
    // data URL load_asset gives, its bytes, across three parts.
    auto data_url = load_asset(assets_, "png-1");
    ASSERT_TRUE(data_url.ok);
    auto r1 = write_kit_part(out_, "游戏", "game/index.html",
                             {text("<p>“前”</p>"), stored("png-1", KitPiece::Kind::data_url)}, true, false);
    ASSERT_TRUE(r1.ok) << r1.error;
    EXPECT_EQ(r1.value, 0);
    fs::path target = fs::path(out_) / "游戏" / "game" / "index.html";
    EXPECT_FALSE(fs::exists(target)) << "nothing is in place before the last part";
    EXPECT_TRUE(fs::exists(target.parent_path() / ".index.html.vel-part"));
    auto r2 = write_kit_part(out_, "游戏", "game/index.html", {text("|"), stored("wav-2", KitPiece::Kind::bytes)},
                             false, false);
    ASSERT_TRUE(r2.ok) << r2.error;
    auto r3 = write_kit_part(out_, "游戏", "game/index.html", {text("end")}, false, true);
    ASSERT_TRUE(r3.ok) << r3.error;
    EXPECT_EQ(r3.value, 1);
    EXPECT_EQ(slurp(target), "<p>“前”</p>" + data_url.value.get<std::string>() + "|" + wav_ + "end");
    EXPECT_FALSE(fs::exists(target.parent_path() / ".index.html.vel-part"));
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // One part holding one stored medium as bytes: a copy of its file.
    auto r4 = write_kit_part(out_, "游戏", "game/assets/media0.png", {stored("png-1", KitPiece::Kind::bytes)}, true,
                             true);
    ASSERT_TRUE(r4.ok) << r4.error;
    EXPECT_EQ(r4.value, 1);
    EXPECT_EQ(slurp(fs::path(out_) / "游戏" / "game" / "assets" / "media0.png"), png_);
}

TEST_F(ExportStream, SentBytesAreWrittenAsTheirDataUrlOrAsThemselves) {
    // More than one encoding slice, and a length that needs padding.
    std::string bytes((3u << 20) + 5, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    auto of = [&](const Json& v) -> std::optional<std::string_view> {
        if (v.is_binary()) return std::string_view(bytes);
        return std::nullopt;
    };
    auto pieces = [&](const char* json, std::string& err) {
        Json v = Json::parse(json);
        for (auto& item : v)
            if (item.contains("bytes") && item["bytes"] == 0) item["bytes"] = Json::binary({});
        return kit_pieces_from_json(v, of, err);
    };
    std::string err;
    auto ps = pieces(R"([{"text":"<a>"},{"bytes":0,"mime":"image/png","as":"dataUrl"},{"text":"|"},
                         {"bytes":0,"mime":"image/png","as":"bytes"}])", err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(write_kit_part(out_, "k", "p.html", ps, true, true).value, 1);
    EXPECT_EQ(slurp(fs::path(out_) / "k" / "p.html"), "<a>data:image/png;base64," + base64_encode(bytes) + "|" + bytes);

    // A type that could end the data URL's head or the page's string, bytes
    // that are not bytes, an unknown form: refused.
    for (const char* bad : {R"([{"bytes":0,"mime":"a;b","as":"dataUrl"}])", R"([{"bytes":0,"mime":"","as":"bytes"}])",
                            R"([{"bytes":0,"mime":"a\"b","as":"dataUrl"}])", R"([{"bytes":"QUJD","mime":"image/png","as":"bytes"}])",
                            R"([{"bytes":0,"mime":"image/png","as":"text"}])"}) {
        err.clear();
        EXPECT_TRUE(pieces(bad, err).empty()) << bad;
        EXPECT_NE(err, "") << bad;
    }
}

TEST_F(ExportStream, FailuresLeaveTheOldFileAndNoLeftovers) {
    fs::path target = fs::path(out_) / "k" / "a.html";
    ASSERT_EQ(write_kit_part(out_, "k", "a.html", {text("old")}, true, true).value, 1);
    // A medium the folder lacks, in the middle of the file.
    ASSERT_TRUE(write_kit_part(out_, "k", "a.html", {text("new")}, true, false).ok);
    auto bad = write_kit_part(out_, "k", "a.html", {stored("none-5", KitPiece::Kind::data_url)}, false, true);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(fs::exists(target.parent_path() / ".a.html.vel-part"));
    // A later part without a first one has nothing to add to.
    EXPECT_FALSE(write_kit_part(out_, "k", "a.html", {text("x")}, false, true).ok);
    EXPECT_EQ(slurp(target), "old");
    // A name the kit refuses writes nothing and counts nothing; an empty root
    // is refused as write_kit_files refuses it.
    auto skipped = write_kit_part(out_, "k", "../escape.html", {text("x")}, true, true);
    ASSERT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.value, 0);
    EXPECT_FALSE(fs::exists(fs::path(out_) / "escape.html"));
    auto blank = write_kit_part("  ", "k", "a.html", {text("x")}, true, true);
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.error, "目标目录为空");
}

TEST_F(ExportStream, CommandsThroughTheDispatcher) {
    test::RecordingEnv env;
    Json info = {{"dir", assets_}, {"keys", {"wav-2", "none"}}};
    auto r = dispatch_command_text("kit_media_info", info.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"wav-2", {{"mime", "audio/wav"}, {"size", 12}}}}));

    Json part = {{"root", out_}, {"sub", "s"}, {"name", "w.txt"}, {"first", true}, {"last", true},
                 {"pieces", {{{"text", "<"}}, {{"asset", "wav-2"}, {"dir", assets_}, {"as", "dataUrl"}}}}};
    r = dispatch_command_text("write_kit_part", part.dump(), env);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(slurp(fs::path(out_) / "s" / "w.txt"), "<data:audio/wav;base64," + base64_encode(wav_));

    for (const Json& pieces : {Json{{{"asset", "wav-2"}, {"dir", assets_}, {"as", "raw"}}}, Json{{{"b64", "AA=="}}},
                               Json("text")}) {
        part["pieces"] = pieces;
        r = dispatch_command_text("write_kit_part", part.dump(), env);
        EXPECT_FALSE(r.ok) << pieces.dump();
    }
}

}  // namespace
}  // namespace vel
