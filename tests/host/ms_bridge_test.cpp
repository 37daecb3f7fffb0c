// The split-screen state and window commands: versions, the command queue,
// label checks, the log lines and the watchdog, through the dispatcher where
// the page's arguments matter.
#include "dispatcher.h"
#include "ms_bridge.h"
#include "ms_windows.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vel {
namespace {

// Sends a command as the page would, with its arguments as JSON text, and returns the value. A
// failed command is recorded with its error but does not stop the test, since a fatal assertion
// cannot be used in a function that returns a value.
Json run(HostEnv& env, const char* name, const std::string& args) {
    CmdResult r = dispatch_command_text(name, std::string(args), env);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
}

// A pull answers [snapshot, snapshot version, playhead, latest version]. Snapshots and playheads
// draw versions from one counter: the snapshot takes 1, the two playheads take 2 and 3, so the
// pull gives 1 and 3 with the playhead at 4.
TEST(MsBridge, StateVersionsAndTheCommandQueue) {
    test::RecordingEnv env;
    EXPECT_EQ(run(env, "ms_pull_state", "{}"), Json::parse(R"(["",0,0,0])"));
    EXPECT_EQ(run(env, "ms_publish_state", R"({"snap":"{\"a\":1}","t":2.5})"), 1);
    EXPECT_EQ(run(env, "ms_publish_play", R"({"t":3})"), 2);
    EXPECT_EQ(run(env, "ms_publish_play", R"({"t":4})"), 3);
    EXPECT_EQ(run(env, "ms_pull_state", "{}"), Json::parse(R"(["{\"a\":1}",1,4,3])"));
    // The caller already holds version 1: no copy of the snapshot.
    EXPECT_EQ(run(env, "ms_pull_state", R"({"snapVer":1})"), Json::parse(R"([null,1,4,3])"));
    // A caller holding version 0 is behind version 1, so the text is sent again.
    EXPECT_EQ(run(env, "ms_pull_state", R"({"snapVer":0})")[0], "{\"a\":1}");
    // A playhead JSON cannot carry (NaN) comes as null and is pulled as null.
    EXPECT_EQ(run(env, "ms_publish_play", R"({"t":null})"), 4);
    EXPECT_TRUE(run(env, "ms_pull_state", "{}")[2].is_null());
    run(env, "ms_publish_state", R"({"snap":"x","t":null})");
    EXPECT_TRUE(run(env, "ms_pull_state", "{}")[2].is_null());

    run(env, "ms_post_cmd", R"({"cmd":"{\"act\":\"sel\",\"id\":\"a\",\"role\":\"tracks\"}"})");
    // Commands are queued as plain text without being parsed, so this one is accepted and keeps
    // its place between the other two.
    run(env, "ms_post_cmd", R"({"cmd":"not json"})");
    run(env, "ms_post_cmd", R"({"cmd":"{\"act\":\"goto\",\"t\":1}"})");
    Json cmds = run(env, "ms_pull_cmds", "{}");
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[1], "not json");
    // The pull before this one emptied the queue, so a command is delivered once.
    EXPECT_EQ(run(env, "ms_pull_cmds", "{}"), Json::array());
}

TEST(MsBridge, QueueIsCappedAndADockDropsItsShadowsCommands) {
    MsBridge b;
    for (size_t i = 0; i < kMsCmdQueueMax; ++i) ASSERT_TRUE(ms_post_cmd(b, R"({"act":"sel","id":"x","role":"tracks"})").ok);
    // The queue is full here: the new command is refused with an error, and no older one is pushed
    // out to make room.
    CmdResult over = ms_post_cmd(b, "{}");
    EXPECT_FALSE(over.ok);
    EXPECT_FALSE(over.error.empty());
    ms_drop_cmds_of(b, "library");
    // The queued commands have the role tracks, so dropping those of library removes none. The
    // unchanged size also shows that the refused command was not stored.
    EXPECT_EQ(b.cmds.size(), kMsCmdQueueMax);
    ms_drop_cmds_of(b, "tracks");
    EXPECT_TRUE(b.cmds.empty());
}

// One thread publishes while another pulls. On a fresh bridge, publish number i gets version i,
// and its text and playhead are built from the same i, so any mix of two publishes shows up as a
// mismatch.
TEST(MsBridge, PullsNeverPairAVersionWithAnotherSnapshot) {
    MsBridge b;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 3000; ++i) ms_publish_state(b, "v" + std::to_string(i), i);
        stop = true;
    });
    int checked = 0;
    // The writer may finish before the reader gets going; the second condition still guarantees
    // ten pulls.
    while (!stop || checked < 10) {
        // Passing no known version asks for the snapshot text each time, so there is always
        // something to compare.
        Json s = ms_pull_state(b, std::nullopt).value;
        uint64_t ver = s[1].get<uint64_t>();
        // Version 0 means that nothing has been published yet.
        if (ver > 0) {
            // These checks are non-fatal on purpose: returning early would destroy a thread that
            // is still joinable, which ends the process.
            EXPECT_EQ(s[0], "v" + std::to_string(ver));
            EXPECT_EQ(s[2].get<double>(), static_cast<double>(ver));
        }
        ++checked;
    }
    writer.join();
}

TEST(MsBridge, LabelsAndOrigins) {
    for (const char* ok : {"vel_ms_tracks", "vel_ms_library", "vel_ms_preview"}) EXPECT_TRUE(ms_label_allowed(ok)) << ok;
    // A label has to match in full and in case; neither the bare prefix nor a valid label with
    // something appended will do.
    for (const char* bad : {"main", "vel_ms_", "vel_ms_x", "vel_ms_tracks2", "VEL_MS_TRACKS", ""})
        EXPECT_FALSE(ms_label_allowed(bad)) << bad;
    EXPECT_TRUE(ms_on_app_origin("vellora://app/index.html?ms=tracks", "vellora://app"));
    // The origin must stand at the start of the address; finding it further along in a path is not
    // enough.
    EXPECT_FALSE(ms_on_app_origin("https://evil.test/vellora://app", "vellora://app"));
    EXPECT_FALSE(ms_on_app_origin("https://app/x", "vellora://app"));
    // This address begins with the same characters as the origin, so a plain prefix test would
    // accept it; the host name has to end where the origin does.
    EXPECT_FALSE(ms_on_app_origin("vellora://application/x", "vellora://app"));
    EXPECT_FALSE(ms_on_app_origin("about:blank", "vellora://app"));
    EXPECT_EQ(ms_num(1040), "1040");
    EXPECT_EQ(ms_num(12.5), "12.5");
    EXPECT_EQ(ms_num(-3), "-3");
}

// Windows kept in a list; the page of a new window reports its split-screen
// title after `title_after` title reads.
class FakeWindows final : public MsWindows {
public:
    struct Win {
        std::string url, title;
        // Counts title reads of this window, which drives the title change and lets a test see how
        // far the watchdog has come.
        int reads = 0;
    };
    // Guards the maps and lists, because the watchdog of an opened window works on this object
    // while the test thread looks at it.
    std::mutex mu;
    std::map<std::string, Win> wins;
    std::vector<std::string> navigations;
    int title_after = 2;
    std::string start_url = "vellora://app/index.html?ms=tracks";

    std::vector<std::pair<std::string, std::string>> list() override {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& [k, w] : wins) out.emplace_back(k, w.url);
        return out;
    }
    // An empty string means success, any other is the error text. The new window starts at
    // start_url, whatever the request holds.
    std::string build(const MsWindowRequest& r) override {
        std::lock_guard<std::mutex> l(mu);
        if (wins.count(r.label)) return "a window with label `" + r.label + "` already exists";
        wins[r.label] = Win{start_url, r.title, 0};
        return "";
    }
    std::optional<bool> close(const std::string& label, std::string&) override {
        std::lock_guard<std::mutex> l(mu);
        return wins.erase(label) > 0;
    }
    bool exists(const std::string& label) override {
        std::lock_guard<std::mutex> l(mu);
        return wins.count(label) > 0;
    }
    void focus(const std::string&) override {}
    std::string geometry(const std::string&) override { return "pos=(1,2) size=(3,4)"; }
    bool title_and_url(const std::string& label, std::string& title, std::string& url) override {
        std::lock_guard<std::mutex> l(mu);
        auto it = wins.find(label);
        if (it == wins.end()) return false;
        // The count goes up before the comparison: with title_after at 2, reads one and two return
        // the old title and read three the split-screen one. The main window never changes its
        // title.
        if (label != "main" && ++it->second.reads > title_after) it->second.title = "🪟 分屏镜像 · tracks";
        title = it->second.title;
        url = it->second.url;
        return true;
    }
    void navigate(const std::string& label, const std::string& url) override {
        std::lock_guard<std::mutex> l(mu);
        navigations.push_back(label + " " + url);
        // Storing the address lets later title reads report the new page, so the window no longer
        // looks blank.
        wins[label].url = url;
    }
    std::string app_origin() override { return "vellora://app"; }
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Creates an empty file and returns its path; the descriptor is closed at once because the log is
// written and read by name.
std::string temp_log() {
    char tmpl[] = "/tmp/ms_log_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
}

TEST(MsWindows, OpenLogsTheRequestAndADuplicateEndsWithBuildErr) {
    FakeWindows w;
    w.wins["main"] = {"vellora://app/index.html", "Vellora", 0};
    std::string log = temp_log();
    MsWindowRequest req{"vel_ms_tracks", 60, 60, 1040, 680, "轨道区 · 第二屏"};
    MsWatchdogTiming quick{20, 1};
    ASSERT_TRUE(ms_open_window(&w, req, log, quick).ok);
    auto first = lines_of(log);
    // A lower bound and not an exact count, since the watchdog may already be adding its own
    // lines.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "  existing win label=main url=vellora://app/index.html");
    EXPECT_EQ(first[1], "ms_open_window label=vel_ms_tracks url=External(vellora://app) req_pos=(60,60) req_size=(1040,680)");
    EXPECT_EQ(first[2], "BUILD-OK");
    // Let the first window's watchdog finish before the log starts afresh.
    for (int i = 0; i < 2000; ++i) {
        {
            // The inner block releases the lock before the sleep; holding it would keep the
            // watchdog from reading the title.
            std::lock_guard<std::mutex> l(w.mu);
            if (w.wins["vel_ms_tracks"].reads > w.title_after) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The read count rises inside title_and_url, before the watchdog can log what it read. This
    // pause leaves it time to write its last line.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The first window is still in the list, so build refuses the same label and its message
    // reaches both the caller and the log.
    CmdResult dup = ms_open_window(&w, req, log, quick);
    ASSERT_FALSE(dup.ok);
    auto second = lines_of(log);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "BUILD-ERR " + dup.error);
    // The log was started afresh, so the list of existing windows is at the top again. main comes
    // before vel_ms_tracks because the map is ordered by label.
    EXPECT_EQ(second[0], "  existing win label=main url=vellora://app/index.html");

    CmdResult bad = ms_open_window(&w, {"main2", 0, 0, 10, 10, "x"}, log, quick);
    EXPECT_FALSE(bad.ok);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines_of(log).back().rfind("BUILD-ERR ", 0), 0u);
    std::remove(log.c_str());
}

TEST(MsWindows, WatchdogStopsOnTheSplitTitleAndNavigatesABlankWindowOnce) {
    FakeWindows w;
    w.wins["main"] = {"vellora://app/index.html", "Vellora", 0};
    w.wins["vel_ms_preview"] = {"about:blank", "", 0};
    // Reads one to four return the empty title and the fifth the split-screen one, which leaves
    // rounds in which a second navigation could wrongly happen.
    w.title_after = 4;
    std::string log = temp_log();
    // Called directly and not through ms_open_window, so the log is complete when the call
    // returns.
    ms_window_watchdog(w, "vel_ms_preview", log, {20, 1});
    auto lines = lines_of(log);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "STEP focus-begin");
    EXPECT_EQ(lines[1], "STEP focus-done");
    EXPECT_EQ(lines[2], "STEP geom pos=(1,2) size=(3,4)");
    EXPECT_EQ(lines[3], "poll#0 title= url=about:blank");
    EXPECT_EQ(lines[4], "STEP force-navigate vellora://app/index.html");
    // After the first navigation the window's address is no longer about:blank, so later rounds
    // have no reason to navigate again.
    ASSERT_EQ(w.navigations.size(), 1u);
    EXPECT_EQ(w.navigations[0], "vel_ms_preview vellora://app/index.html");
    // Stopped at the round whose title carries the split-screen mark.
    EXPECT_NE(lines.back().find("分屏"), std::string::npos);
    // With one poll line per title read, five reads, three opening steps and one navigation make
    // nine lines; polling on well past the title would break the bound.
    EXPECT_LT(lines.size(), 12u);
    std::remove(log.c_str());

    // A window that is gone at once only logs that.
    std::string log2 = temp_log();
    ms_window_watchdog(w, "vel_ms_library", log2, {20, 1});
    EXPECT_EQ(lines_of(log2), std::vector<std::string>{"STEP no-window-after-build"});
    std::remove(log2.c_str());
}

TEST(MsWindows, CloseAndExistsThroughTheDispatcher) {
    // Gives the dispatcher a real bridge and the fake windows together, so that closing a window
    // can be seen to affect the command queue. The dialog methods are stubs to complete the
    // interface.
    struct Env final : HostEnv {
        FakeWindows fw;
        MsBridge b;
        std::string launch_default_handler(const std::string&) override { return ""; }
        DialogOutcome pick_save_path(const std::string&) override { return {}; }
        DialogOutcome pick_open_path() override { return {}; }
        DialogOutcome pick_folder() override { return {}; }
        MsBridge& bridge() override { return b; }
        MsWindows* windows() override { return &fw; }
    } env;
    env.fw.wins["vel_ms_tracks"] = {"vellora://app/index.html?ms=tracks", "", 0};
    // Queued before the close with the role tracks, which matches the end of the label
    // vel_ms_tracks; closing that window has to drop it.
    run(env, "ms_post_cmd", R"({"cmd":"{\"act\":\"sel\",\"id\":\"a\",\"role\":\"tracks\"}"})");
    EXPECT_EQ(run(env, "ms_window_exists", R"({"label":"vel_ms_tracks"})"), true);
    EXPECT_EQ(run(env, "ms_close_window", R"({"label":"vel_ms_tracks"})"), true);
    EXPECT_EQ(run(env, "ms_window_exists", R"({"label":"vel_ms_tracks"})"), false);
    // Closing a window that is already gone is a normal answer of false and not an error, as run
    // expects success.
    EXPECT_EQ(run(env, "ms_close_window", R"({"label":"vel_ms_tracks"})"), false);
    EXPECT_EQ(run(env, "ms_close_window", R"({"label":"nobody"})"), false);
    // The docked shadow's leftover command is gone.
    EXPECT_EQ(run(env, "ms_pull_cmds", "{}"), Json::array());

    // Without windows (no desktop) the window commands say so.
    test::RecordingEnv plain;
    // The result must be an error here: a plain false would read as a desktop on which this window
    // is not open.
    CmdResult r = dispatch_command_text("ms_window_exists", R"({"label":"vel_ms_tracks"})", plain);
    EXPECT_FALSE(r.ok);
}

}  // namespace
}  // namespace vel
