// The ffmpeg tools against a stand-in ffmpeg (a small shell script that
// records its arguments and answers with a chosen exit code) and against the
// machine's real ffmpeg on small generated files.
#include "asset_store.h"
#include "command_runner.h"
#include "ffmpeg_tools.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vel;

namespace {

// Gives the bytes of a file as they are. A file that cannot be opened gives an empty string, so
// reading a log before any run yields no lines rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The newline at the end of a text adds no empty last line: "a\nb\n" gives two entries. The tests
// that count log lines as calls or process ids depend on this.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// Folders of one test: a bin folder for the stand-in, a log, a temp root.
class FakeFfmpeg {
public:
    // mkdtemp fills in the X's inside the local array and returns a pointer to it, and root_
    // copies the text before the array goes away. Each object thus gets its own random root and
    // needs no shared state with another test.
    FakeFfmpeg() {
        char tmpl[] = "/tmp/vel-fakeff-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "tmp");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~FakeFfmpeg() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // `body` runs for a real call (not "-version" / "-encoders"); $in is the
    // input path, $out the last argument.
    // `prelude` runs first of all in a real call.
    void write(const std::string& body, const std::string& encoders = "libx264 aac libmp3lame",
               const std::string& prelude = "") {
        // Builds one printf per encoder name in the column layout of ffmpeg's own list, so "aac"
        // becomes a line reading " A....D aac   aac encoder". The read after the last name fails
        // and leaves e empty, which is why empty names are skipped.
        std::string enc;
        for (std::stringstream ss(encoders); ss;) {
            std::string e;
            ss >> e;
            if (!e.empty()) enc += "printf ' A....D " + e + "   " + e + " encoder\\n'; ";
        }
        // Opening truncates the file, so a second write() in a test replaces the program in place,
        // while asked.log and argv.log keep what earlier calls added.
        std::ofstream f(root_ / "bin" / "ffmpeg");
        // The two questions are answered first and exit, so they leave no trace in argv.log. A
        // real call appends its arguments one per line, then "---", then dir=, mode= and input=.
        // The folder facts must be noted by the script itself, because the folder is gone once the
        // tool returns.
        f << "#!/bin/sh\n"
          << "if [ \"$1\" = -version ]; then echo x >> '" << (root_ / "asked.log").string()
          << "'; echo 'ffmpeg version 9.9-stand-in Copyright'; echo second; exit 0; fi\n"
          << "if [ \"$2\" = -encoders ]; then echo 'Encoders:'; " << enc << "exit 0; fi\n"
          << prelude << "\n"
          << "LOG='" << log().string() << "'\n"
          << "in=''; prev=''; for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$LOG\"; "
          << "if [ \"$prev\" = -i ]; then in=\"$a\"; fi; prev=\"$a\"; out=\"$a\"; done\n"
          << "echo '---' >> \"$LOG\"\n"
          << "dir=$(dirname \"$in\"); echo \"dir=$dir\" >> \"$LOG\"; echo \"mode=$(stat -c %a \"$dir\")\" >> \"$LOG\"\n"
          << "echo \"input=$(cat \"$in\")\" >> \"$LOG\"\n"
          << body << "\n";
        // Closing flushes the text and gives up the write handle. Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        // A file made by ofstream has no execute bit, and without one the search could not run it.
        fs::permissions(root_ / "bin" / "ffmpeg", fs::perms::owner_all);
    }

    // The first PATH entry does not exist, so the search has to step past it to reach bin. The
    // fixed folders are emptied to keep an ffmpeg installed on the machine from being picked
    // instead of the script.
    FfmpegOptions opts() const {
        FfmpegOptions o;
        o.path_env = "/nonexistent:" + (root_ / "bin").string();
        o.fixed_dirs = {};
        o.tmp_root = (root_ / "tmp").string();
        return o;
    }
    fs::path log() const { return root_ / "argv.log"; }
    std::vector<std::string> logged() const { return lines_of(slurp(log())); }
    // Finds the first log line that begins with the key and an equals sign, so "mode=700" gives
    // "700". A key that was not logged gives "", and a path made of that does not exist, so check
    // for empty before testing that a folder is gone.
    std::string value(const std::string& key) const {
        for (const auto& l : logged())
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "";
    }
    // The argument after `flag` in the first logged call.
    std::string after(const std::string& flag) const {
        // The scan ends at the first "---", so arguments of later calls are not seen. Writing the
        // bound as i + 1 also keeps an empty log from underflowing the unsigned size.
        auto l = logged();
        for (size_t i = 0; i + 1 < l.size() && l[i] != "---"; ++i)
            if (l[i] == flag) return l[i + 1];
        return "<none>";
    }
    // Counts only the direct entries of the temp root. Zero after a call means that its working
    // folder was removed, whatever the outcome was.
    size_t tmp_entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()));
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// printf adds no newline, so the output is exactly three bytes and can be compared with the base64
// of "OUT".
const char* kWriteOut = "printf 'OUT' > \"$out\"; exit 0";
// Decodes to "RIFFdata", plain text that the script can echo into its log as the input= line. It
// is no playable audio, so it suits only the tests that run the script.
const std::string kInput = "data:audio/wav;base64," + base64_encode("RIFFdata");

// Searches with the default options, as the application would, so the tests on real media can skip
// on a machine without ffmpeg.
bool real_ffmpeg() {
    return find_ffmpeg(FfmpegOptions{}).found;
}

}  // namespace

TEST(FfmpegParts, ValueTables) {
    // Anything under half a millisecond vanishes, as with 0.0004. 1.0005 has no exact double and
    // comes out as 1.000, so do not work out expected texts by rounding the decimal by hand.
    const std::pair<double, const char*> secs[] = {{1.5, "1.500"}, {2.5, "2.500"}, {0, "0.000"}, {3600, "3600.000"},
                                                   {0.0004, "0.000"}, {1.0005, "1.000"}, {12.3456, "12.346"}};
    for (auto [v, text] : secs) EXPECT_EQ(seconds3(v), text) << v;

    struct Range {
        double in, out;
        bool ok;
    };
    // The limit of 3600 applies to the length, not to the end point: 5 to 3605 is accepted, 0 to
    // 3600.001 is not. Equal ends are refused too. NaN needs its own rows because comparisons such
    // as < and <= with it are false, so a check that only looks for bad order would let it
    // through.
    const Range ranges[] = {{1, 4, true},     {0, 3600, true},  {0, 3600.001, false}, {1, 1, false},
                            {4, 1, false},    {-0.1, 2, false}, {NAN, 2, false},      {0, NAN, false},
                            {5, 3605, true},  {0, INFINITY, false}};
    for (const auto& r : ranges) EXPECT_EQ(trim_range_ok(r.in, r.out), r.ok) << r.in << " " << r.out;

    // The value is clamped to 18 through 40, and an absent one becomes 28. The largest uint32_t
    // must land on 40; passing through a signed type it could turn into -1 and land on 18.
    const std::pair<std::optional<uint32_t>, uint32_t> crfs[] = {
        {10, 18}, {55, 40}, {std::nullopt, 28}, {0, 18}, {18, 18}, {23, 23}, {40, 40}, {4294967295u, 40}};
    for (auto [in, out] : crfs) EXPECT_EQ(effective_crf(in), out);

    // The payload starts after the first comma and ends before a second one, so "AA,BB" yields
    // "AA". The head is not checked, and an empty payload still counts as found.
    const std::pair<const char*, const char*> urls[] = {
        {"data:audio/wav;base64,QUJD", "QUJD"}, {",QUJD", "QUJD"}, {"data:x;base64,AA,BB", "AA"}, {"a,", ""}};
    for (auto [u, payload] : urls) {
        // The result is a view that owns no text, so the URL is held in a named string that
        // outlives the comparison below.
        const std::string url = u;
        std::string_view p;
        ASSERT_TRUE(data_url_payload(url, p)) << url;
        EXPECT_EQ(p, payload);
    }
    std::string_view p;
    const std::string no_comma = "data:audio/wav;base64QUJD";
    EXPECT_FALSE(data_url_payload(no_comma, p));
}

TEST(FfmpegFake, TrimPassesTheRangeAndCleansUp) {
    FakeFfmpeg ff;
    ff.write(kWriteOut);
    CmdResult r = ffmpeg_trim_audio(kInput, 1.5, 4, ff.opts());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "data:audio/mpeg;base64," + base64_encode("OUT"));
    auto l = ff.logged();
    ASSERT_GE(l.size(), 4u);
    // Without -nostdin ffmpeg may read commands from the standard input it inherits.
    EXPECT_EQ(l[0], "-nostdin");
    EXPECT_EQ(ff.after("-ss"), "1.500");
    // The tool passes a length, not the end point: 4 - 1.5 = 2.5 seconds.
    EXPECT_EQ(ff.after("-t"), "2.500");
    EXPECT_EQ(ff.after("-c:a"), "libmp3lame");
    EXPECT_EQ(ff.after("-q:a"), "4");
    // Input may be opened through the file protocol only, which shuts out network sources. The
    // format list then has to leave out formats that can name further files or devices.
    EXPECT_EQ(ff.after("-protocol_whitelist"), "file");
    std::string formats = ff.after("-format_whitelist");
    for (const char* banned : {"hls", "concat", "image2", "tee", "lavfi"}) {
        // Commas are put around both the list and the name so that only a whole entry matches, not
        // a part of a longer format name.
        EXPECT_EQ(("," + formats + ",").find(std::string(",") + banned + ","), std::string::npos) << banned;
    }
    EXPECT_EQ(ff.value("input"), "RIFFdata");
    // This is the mode of the folder while ffmpeg was running: only the owner can enter it, as it
    // holds the user's media.
    EXPECT_EQ(ff.value("mode"), "700");
    std::string dir = ff.value("dir");
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(ff.tmp_entries(), 0u);
}

TEST(FfmpegFake, TranscodeCrfAndArguments) {
    const std::pair<std::optional<uint32_t>, const char*> cases[] = {{10, "18"}, {55, "40"}, {std::nullopt, "28"}};
    // A new object per case gives each its own log, since after() reads only the first call. The
    // same clamp as in the value table is checked here on the real argument: 10 gives 18, 55 gives
    // 40, none gives 28.
    for (auto [crf, shown] : cases) {
        FakeFfmpeg ff;
        ff.write(kWriteOut);
        CmdResult r = ffmpeg_transcode_video("data:video/webm;base64," + base64_encode("vid"), crf, ff.opts());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, "data:video/mp4;base64," + base64_encode("OUT"));
        EXPECT_EQ(ff.after("-crf"), shown);
        EXPECT_EQ(ff.after("-c:v"), "libx264");
        // Moves the MP4 index to the front of the file, so playback can start before all of it has
        // been read.
        EXPECT_EQ(ff.after("-movflags"), "+faststart");
        EXPECT_EQ(ff.tmp_entries(), 0u);
    }
}

// Fixes the order of the checks: ffmpeg present, then the range, then the comma, then the base64.
// A case with two faults shows which comes first, as with "nocomma" and 3 to 3, which must report
// the range.
TEST(FfmpegFake, RefusalsComeInOrder) {
    FakeFfmpeg ff;
    FfmpegOptions none = ff.opts();  // nothing written yet: no ffmpeg anywhere
    struct Case {
        const char* name;
        std::function<CmdResult(const FfmpegOptions&)> run;
        bool with_ffmpeg;
        std::string expected;
    };
    // The cases without ffmpeg have to stay at the top, because a script written for one case
    // remains for those after it. In the last case 64 is the character code of '@', found at
    // offset 0.
    const Case cases[] = {
        {"missing before bad range", [](auto& o) { return ffmpeg_trim_audio("nocomma", 5, 1, o); }, false,
         kFfmpegNotFound},
        {"missing before bad url", [](auto& o) { return ffmpeg_transcode_video("nocomma", 10, o); }, false,
         kFfmpegNotFound},
        {"bad range", [](auto& o) { return ffmpeg_trim_audio(kInput, 0, 3600.001, o); }, true, kTrimRangeInvalid},
        {"NaN range", [](auto& o) { return ffmpeg_trim_audio(kInput, NAN, 2, o); }, true, kTrimRangeInvalid},
        {"range before url", [](auto& o) { return ffmpeg_trim_audio("nocomma", 3, 3, o); }, true, kTrimRangeInvalid},
        {"no comma", [](auto& o) { return ffmpeg_trim_audio("nocomma", 0, 3600, o); }, true, "bad data url"},
        {"no comma, video", [](auto& o) { return ffmpeg_transcode_video("data:video/mp4", 28, o); }, true,
         "bad data url"},
        {"bad base64", [](auto& o) { return ffmpeg_trim_audio("data:a;base64,@@@@", 0, 1, o); }, true,
         "Invalid symbol 64, offset 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.with_ffmpeg) ff.write(kWriteOut);
        CmdResult r = c.run(none);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected);
        // Asking for the version writes to asked.log, so this still holds when ffmpeg was found
        // and questioned but given no work.
        EXPECT_FALSE(fs::exists(ff.log())) << "ffmpeg must not run";
        EXPECT_EQ(ff.tmp_entries(), 0u);
    }
    // The missing-ffmpeg text speaks to a Linux user.
    EXPECT_NE(std::string(kFfmpegNotFound).find("apt install ffmpeg"), std::string::npos);
    EXPECT_EQ(std::string(kFfmpegNotFound).find("winget"), std::string::npos);
}

TEST(FfmpegFake, FailuresRemoveTheFolder) {
    struct Case {
        const char* body;
        bool video;
        std::string expected;
    };
    // Exit codes 1 and 3 show that any of these nonzero codes gives the tool's own text. The next
    // two texts are the system's for a missing file and for a link that was not followed, so a
    // link put in place of the output does not leak its target.
    const Case cases[] = {
        {"exit 1", false, "ffmpeg 音频裁剪失败（源格式不受支持或缺少 libmp3lame）"},
        {"exit 3", true, "ffmpeg 转码失败（源文件可能损坏或编码不受支持）"},
        // Exit 0 without an output file is an error too, never an empty success.
        {"exit 0", false, "No such file or directory"},
        {"ln -s /etc/passwd \"$out\"; exit 0", false, "Too many levels of symbolic links"},
        {"head -c 5000 /dev/zero > \"$out\"; exit 0", false, "ffmpeg 输出超过 0MB 上限，已放弃"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeFfmpeg ff;
        ff.write(c.body);
        auto o = ff.opts();
        // The last case writes 5000 bytes, above this limit. The message counts whole megabytes,
        // so 4096 bytes are shown as 0MB.
        o.max_output = 4096;
        CmdResult r = c.video ? ffmpeg_transcode_video(kInput, std::nullopt, o) : ffmpeg_trim_audio(kInput, 0, 1, o);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected);
        EXPECT_FALSE(fs::exists(ff.value("dir")));
        EXPECT_EQ(ff.tmp_entries(), 0u);
    }
}

TEST(FfmpegFake, MissingEncoderIsNamed) {
    FakeFfmpeg ff;
    ff.write(kWriteOut, "libx264 aac");
    CmdResult r = ffmpeg_trim_audio(kInput, 0, 1, ff.opts());
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("缺少 libmp3lame"), std::string::npos) << r.error;
    // The encoder list is consulted before the run, so the missing encoder is reported without a
    // real call.
    EXPECT_FALSE(fs::exists(ff.log()));

    ff.write(kWriteOut, "aac libmp3lame");
    r = ffmpeg_transcode_video(kInput, 28, ff.opts());
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("缺少 libx264"), std::string::npos) << r.error;

    // Found through PATH, the program is reported by its bare name. The version is the first line
    // of the answer only, without the "second" line, and the encoder flags follow the latest
    // script.
    CmdResult probe = ffmpeg_probe(ff.opts());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.value, Json::parse(R"({"found":true,"path":"ffmpeg","version":"ffmpeg version 9.9-stand-in )"
                                       R"(Copyright","encoders":{"libx264":false,"libmp3lame":true,"aac":true}})"));
}

TEST(FfmpegFake, ProbeSearchOrder) {
    FakeFfmpeg ff;
    ff.write(kWriteOut);
    auto o = ff.opts();
    // Only in a fixed folder: reported by its full path.
    o.fixed_dirs = {(ff.root() / "bin").string()};
    // With an empty PATH only the fixed folder is left to find the program.
    o.path_env = "";
    CmdResult r = ffmpeg_probe(o);
    EXPECT_EQ(r.value["path"], (ff.root() / "bin" / "ffmpeg").string());
    // Nowhere: not found, two empty texts.
    o.fixed_dirs = {"/nonexistent"};
    r = ffmpeg_probe(o);
    // Finding nothing is a normal answer of the probe, not an error as it is for trim and
    // transcode.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["found"], false);
    EXPECT_EQ(r.value["path"], "");
    EXPECT_EQ(r.value["version"], "");
    // A candidate that does not answer "-version" with 0 is passed over.
    fs::create_directories(ff.root() / "broken");
    {
        // The inner block closes the stream before the file is made executable and run.
        std::ofstream f(ff.root() / "broken" / "ffmpeg");
        f << "#!/bin/sh\nexit 1\n";
    }
    fs::permissions(ff.root() / "broken" / "ffmpeg", fs::perms::owner_all);
    // The failing program stands on PATH and the working one in a fixed folder, so the search must
    // go on from one kind of place to the other.
    o.path_env = (ff.root() / "broken").string();
    o.fixed_dirs = {(ff.root() / "bin").string()};
    r = ffmpeg_probe(o);
    EXPECT_EQ(r.value["path"], (ff.root() / "bin" / "ffmpeg").string());
}

TEST(FfmpegFake, AnUnchangedFfmpegIsAskedOnce) {
    FakeFfmpeg ff;
    ff.write(kWriteOut);
    // The script adds one line to asked.log per "-version" call, so the line count is the number
    // of times it was asked.
    auto asked = [&] { return lines_of(slurp(ff.root() / "asked.log")).size(); };
    ASSERT_TRUE(ffmpeg_probe(ff.opts()).value["found"]);
    ASSERT_TRUE(ffmpeg_trim_audio(kInput, 0, 1, ff.opts()).ok);
    // The probe and the trim use separate but equal options, so the answer has to be remembered
    // between calls and not within one options object.
    EXPECT_EQ(asked(), 1u);
    // A replaced program is asked again, and what it says now counts.
    ff.write(kWriteOut, "libx264 aac");
    CmdResult r = ffmpeg_trim_audio(kInput, 0, 1, ff.opts());
    // Reusing the first answer would leave the count at 1 and let the trim go ahead with an
    // encoder the new script no longer lists.
    EXPECT_EQ(asked(), 2u);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("libmp3lame"), std::string::npos);
}

TEST(FfmpegFake, TwoCallsNeverShareFiles) {
    FakeFfmpeg ff;
    // Each run holds its folder a moment, so the two overlap.
    ff.write("sleep 0.3; cat \"$in\" > \"$out\"; exit 0");
    CmdResult a, b;
    // The script copies input to output, so files mixed up between the calls would show as swapped
    // or equal texts. The head "data:," has no media type, which the tool accepts.
    std::thread t1([&] { a = ffmpeg_trim_audio("data:,"+ base64_encode("first"), 0, 1, ff.opts()); });
    std::thread t2([&] { b = ffmpeg_trim_audio("data:,"+ base64_encode("second"), 0, 1, ff.opts()); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.value, "data:audio/mpeg;base64," + base64_encode("first"));
    EXPECT_EQ(b.value, "data:audio/mpeg;base64," + base64_encode("second"));
    std::vector<std::string> dirs;
    // Both runs append to one log and their lines may interleave, so the folders are picked out by
    // prefix and not by position.
    for (const auto& l : ff.logged())
        if (l.rfind("dir=", 0) == 0) dirs.push_back(l);
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_NE(dirs[0], dirs[1]);
    EXPECT_EQ(ff.tmp_entries(), 0u);
}

TEST(FfmpegFake, HungFfmpegIsKilledAtTheLimit) {
    FakeFfmpeg ff;
    const fs::path pids = ff.root() / "pids";
    // The stand-in notes its own id and the id of the program it starts
    // before anything else, then waits for good.
    ff.write("wait; exit 0", "libx264 aac libmp3lame",
             "echo $$ > '" + pids.string() + "'; sleep 120 & echo $! >> '" + pids.string() + "'");
    auto o = ff.opts();
    // Long enough for the script to start its program, far below that program's 120 seconds. The
    // message divides to whole seconds, so 1500 ms reads as 1.
    o.trim_timeout_ms = 1500;
    // Killing the script alone would leave its sleep running as an orphan, so the limit has to end
    // the whole family of processes.
    CmdResult r = ffmpeg_trim_audio(kInput, 0, 1, o);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ffmpeg 运行超过 1 秒，已终止");
    EXPECT_EQ(ff.tmp_entries(), 0u);
    // The script and the program it started are both gone.
    auto ids = lines_of(slurp(pids));
    ASSERT_EQ(ids.size(), 2u) << "the stand-in did not get to start its program within the limit";
    for (const auto& id : ids) {
        pid_t pid = std::stoi(id);
        bool gone = false;
        // Allows up to 500 waits of 10 ms, about five seconds, for each process to disappear.
        for (int i = 0; i < 500 && !gone; ++i) {
            // A killed grandchild may linger as a zombie until init reaps it.
            std::ifstream st("/proc/" + id + "/stat");
            std::string s;
            std::getline(st, s);
            // Signal 0 delivers nothing and only asks whether the process exists. In /proc the
            // state letter follows the closing bracket of the name, so ") Z" marks a zombie.
            gone = (::kill(pid, 0) != 0 && errno == ESRCH) || s.find(") Z") != std::string::npos;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << id;
    }
}

// Through the host's command lanes: while ffmpeg works on a trim, a quick
// command still answers (the windows never wait for ffmpeg).
TEST(FfmpegFake, QuickCommandsAnswerWhileFfmpegRuns) {
    FakeFfmpeg ff;
    // The script loops until this file exists, so the test decides when the trim ends and does not
    // depend on timing.
    const fs::path release = ff.root() / "release";
    ff.write("while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; printf 'OUT' > \"$out\"; exit 0");
    // Copied because setenv may invalidate the pointer getenv returned. The command takes no
    // search options, so PATH itself must change, and the old entries stay behind bin because the
    // script needs sleep, dirname, stat and cat.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((ff.root() / "bin").string() + ":" + old_path).c_str(), 1);
    test::RecordingEnv env;
    // Declared outside the block so that they outlive the runner, whose callbacks fill them.
    std::promise<CmdResult> trim_done, quick_done;
    {
        CommandRunner runner(env);
        runner.submit("ffmpeg_trim_audio", R"({"dataUrl":")" + kInput + R"(","inSec":1.5,"outSec":4})", "",
                      [&](CmdResult r) { trim_done.set_value(std::move(r)); });
        // ffmpeg has started once its arguments are in the log.
        for (int i = 0; i < 3000 && !fs::exists(ff.log()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(ff.log()));
        runner.submit("exe_dir", "{}", "", [&](CmdResult r) { quick_done.set_value(std::move(r)); });
        CmdResult quick = quick_done.get_future().get();
        EXPECT_TRUE(quick.ok) << quick.error;
        // A promise hands out its future only once, so it is kept for both the check and the final
        // get.
        auto pending = trim_done.get_future();
        EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the trim is still running";
        // The temporary stream creates the file and closes it at the end of the statement, which
        // lets the script finish.
        std::ofstream(release).put('x');
        CmdResult trim = pending.get();
        ASSERT_TRUE(trim.ok) << trim.error;
        EXPECT_EQ(trim.value, "data:audio/mpeg;base64," + base64_encode("OUT"));
    }
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(ff.after("-ss"), "1.500");
}

TEST(FfmpegReal, TrimAndTranscodeSmallFiles) {
    if (!real_ffmpeg()) GTEST_SKIP() << "no ffmpeg on this machine";
    // No script is written here, and the options below keep the default search, so the machine's
    // own ffmpeg does the work.
    FakeFfmpeg work;  // only for its temporary folders
    const fs::path wav = work.root() / "tone.wav";
    const fs::path vid = work.root() / "clip.webm";
    // The && makes exit code 0 mean that both samples exist: a five second tone and a one second
    // video of 64 by 48.
    ChildRun g = run_child("/bin/sh",
                           {"-c", "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=5 -ar 22050 '" +
                                      wav.string() + "' && ffmpeg -nostdin -loglevel error -f lavfi -i "
                                      "testsrc=size=64x48:rate=10:duration=1 -c:v libvpx -b:v 50k '" + vid.string() + "'"},
                           60000, 0);
    ASSERT_EQ(g.exit_code, 0);

    FfmpegOptions o;
    o.tmp_root = (work.root() / "tmp").string();
    CmdResult r = ffmpeg_trim_audio("data:audio/wav;base64," + base64_encode(slurp(wav)), 1, 4, o);
    ASSERT_TRUE(r.ok) << r.error;
    std::string prefix = "data:audio/mpeg;base64,";
    std::string mp3;
    // base64_decode returns an error text, so an empty string means success.
    ASSERT_EQ(base64_decode(r.value.get<std::string>().substr(prefix.size()), mp3), "");
    const fs::path out = work.root() / "out.mp3";
    std::ofstream(out, std::ios::binary) << mp3;
    ChildRun d = run_child("/bin/sh", {"-c", "ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                               out.string() + "' || ffmpeg -i '" + out.string() + "' 2>&1"},
                           30000, 4096);
    // atof reads the leading number and gives 0 for text without one, which fails the check below.
    // Seconds 1 to 4 should last 3; the tolerance allows for MP3 storing sound in whole frames
    // with padding.
    double seconds = std::atof(d.out.c_str());
    EXPECT_NEAR(seconds, 3.0, 0.15) << d.out;

    r = ffmpeg_transcode_video("data:video/webm;base64," + base64_encode(slurp(vid)), 30, o);
    ASSERT_TRUE(r.ok) << r.error;
    std::string mp4;
    ASSERT_EQ(base64_decode(r.value.get<std::string>().substr(std::string("data:video/mp4;base64,").size()), mp4), "");
    // Ends the test on a short result before substr could throw for a start beyond the end.
    ASSERT_GT(mp4.size(), 12u);
    // An MP4 opens with a four byte box size followed by the box type, so "ftyp" sits at offset 4.
    EXPECT_EQ(mp4.substr(4, 4), "ftyp");
    EXPECT_EQ(work.tmp_entries(), 0u);
}

TEST(FfmpegReal, APlaylistCannotPullInLocalFiles) {
    if (!real_ffmpeg()) GTEST_SKIP() << "no ffmpeg on this machine";
    FakeFfmpeg work;
    // A real, playable sound is needed: if ffmpeg followed a playlist to it, the trim would
    // succeed and the test would fail.
    const fs::path secret = work.root() / "secret.wav";
    ChildRun g = run_child("/bin/sh", {"-c", "ffmpeg -nostdin -loglevel error -f lavfi -i sine=duration=2 '" +
                                                 secret.string() + "'"},
                           30000, 0);
    ASSERT_EQ(g.exit_code, 0);
    // One HLS playlist and one concat script, both naming the sound by its full local path. Each
    // belongs to a format that the whitelist leaves out.
    const std::string lists[] = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile:" + secret.string() + "\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile '" + secret.string() + "'\n",
    };
    FfmpegOptions o;
    o.tmp_root = (work.root() / "tmp").string();
    for (const auto& list : lists) {
        // The range fits within the two second sound, so a refusal cannot come from the range
        // check. The error is the one for a failed ffmpeg run, which shows that the list got as
        // far as ffmpeg and was turned down there.
        CmdResult r = ffmpeg_trim_audio("data:audio/x-mpegurl;base64," + base64_encode(list), 0, 1, o);
        ASSERT_FALSE(r.ok) << list;
        EXPECT_EQ(r.error, "ffmpeg 音频裁剪失败（源格式不受支持或缺少 libmp3lame）");
    }
    EXPECT_EQ(work.tmp_entries(), 0u);
}
