// The two command lanes: every command has one lane, and a quick command
// answers while a slow one is still running.
#include "command_lanes.h"
#include "command_runner.h"
#include "dispatcher.h"
#include "host_api.h"
#include "host_env.h"
#include "main_thread.h"
#include "ms_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vel {
namespace {

// Sets drop repeated names, so a set as large as its list proves that the list names no command
// twice. The two sets are then checked to be disjoint, and their union must equal the dispatcher's
// table in both directions.
TEST(CommandLanes, EveryCommandHasExactlyOneLane) {
    std::set<std::string> quick(quick_lane_commands().begin(), quick_lane_commands().end());
    std::set<std::string> slow(slow_lane_commands().begin(), slow_lane_commands().end());
    EXPECT_EQ(quick.size(), quick_lane_commands().size());
    EXPECT_EQ(slow.size(), slow_lane_commands().size());
    std::set<std::string> all(command_names().begin(), command_names().end());
    std::set<std::string> listed;
    for (const auto& n : quick) {
        EXPECT_EQ(slow.count(n), 0u) << n << " is in both lanes";
        EXPECT_EQ(command_lane(n), Lane::quick) << n;
        listed.insert(n);
    }
    for (const auto& n : slow) {
        EXPECT_EQ(command_lane(n), Lane::slow) << n;
        listed.insert(n);
    }
    EXPECT_EQ(listed, all) << "a command of the dispatcher table has no lane (or a lane names no command)";
    // Table of the kinds that matter most.
    struct Case { const char* name; Lane lane; };
    // An unknown name goes to the quick lane, so its "not found" answer need not wait behind an
    // open dialog.
    for (const Case& c : {Case{"kv_save", Lane::quick}, Case{"load_asset", Lane::quick},
                          Case{"pick_open_path", Lane::slow}, Case{"save_velproj", Lane::slow},
                          Case{"export_player_kit", Lane::slow}, Case{"no_such_command", Lane::quick}}) {
        EXPECT_EQ(command_lane(c.name), c.lane) << c.name;
    }
}

// The generated page script has to contain each slow command's name. The absence of kv_save shows
// that it does not carry the quick commands as well.
TEST(CommandLanes, ThePageClientKnowsTheSlowLane) {
    std::string s = host_api_script("vellora://app/", "t", "main");
    for (const auto& n : slow_lane_commands()) EXPECT_NE(s.find(n), std::string::npos) << n;
    EXPECT_EQ(s.find("kv_save"), std::string::npos);
}

// A dialog that stays open until the test closes it.
class HeldDialogEnv final : public HostEnv {
public:
    std::string launch_default_handler(const std::string&) override { return ""; }
    DialogOutcome pick_save_path(const std::string&) override { return wait(); }
    DialogOutcome pick_open_path() override { return wait(); }
    DialogOutcome pick_folder() override { return wait(); }
    MsBridge& bridge() override { return bridge_; }

    // Blocks until some pick call has entered wait(). The count is tested under the lock, so a
    // dialog that opened before this call is noticed too.
    void wait_opened() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return opened_ > 0; });
    }
    // Path and flag change under one lock, so the woken dialog sees both. The flag is never reset:
    // a dialog opened later returns at once with the same path.
    void close_with(std::string path) {
        std::lock_guard<std::mutex> lock(mu_);
        answer_ = std::move(path);
        closed_ = true;
        cv_.notify_all();
    }

private:
    // One condition variable carries both signals, "opened" to the test and "closed" to the
    // dialog. That is why each side waits with its own predicate and notifies all waiters.
    DialogOutcome wait() {
        std::unique_lock<std::mutex> lock(mu_);
        ++opened_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return closed_; });
        DialogOutcome out;
        out.path = answer_;
        return out;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int opened_ = 0;
    bool closed_ = false;
    std::string answer_;
    MsBridge bridge_;
};

TEST(CommandRunner, AQuickCommandAnswersWhileASlowOneRuns) {
    HeldDialogEnv env;
    std::vector<std::string> order;
    std::mutex mu;
    std::promise<void> quick_done;
    std::promise<CmdResult> dialog_done;
    {
        // The runner lives in this inner block so that it is destroyed before the environment, the
        // promises and the order list, which its callbacks and commands use by reference.
        CommandRunner runner(env);
        runner.submit("pick_open_path", "{}", "", [&](CmdResult r) {
            { std::lock_guard<std::mutex> lock(mu); order.push_back("pick_open_path"); }
            dialog_done.set_value(std::move(r));
        });
        // Without this wait the quick commands could finish before the dialog is open, and the
        // test would show nothing about overlap.
        env.wait_opened();
        // Two quick commands keep their own order while the dialog is open.
        runner.submit("exe_dir", "{}", "", [&](CmdResult r) {
            EXPECT_TRUE(r.ok) << r.error;
            std::lock_guard<std::mutex> lock(mu);
            order.push_back("exe_dir");
        });
        runner.submit("no_such_command", "{}", "", [&](CmdResult r) {
            EXPECT_FALSE(r.ok);
            { std::lock_guard<std::mutex> lock(mu); order.push_back("no_such_command"); }
            quick_done.set_value();
        });
        // If the quick commands had to queue behind the dialog this would block forever, because
        // the dialog is closed only further down.
        quick_done.get_future().wait();
        {
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_EQ(order, (std::vector<std::string>{"exe_dir", "no_such_command"}));
        }
        env.close_with("/tmp/x.velproj");
        CmdResult r = dialog_done.get_future().get();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, "/tmp/x.velproj");
    }
    // The dialog's callback records its name before it fulfils the promise, so after get() has
    // returned the list is complete and can be read without the lock.
    EXPECT_EQ(order.back(), "pick_open_path");
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// A task queued on a main context that goes away unrun is freed with it; a
// task that runs is freed after running.
TEST(PostToMain, TasksAreFreedWhetherOrNotTheyRun) {
    for (bool run : {false, true}) {
        GMainContext* ctx = g_main_context_new();
        ASSERT_TRUE(g_main_context_acquire(ctx));  // owned here: a post from elsewhere is queued
        auto held = std::make_shared<int>(7);
        std::weak_ptr<int> watch = held;
        bool ran = false;
        std::thread poster([&, held]() mutable {
            post_to_context(ctx, [&ran, held] { ran = true; });
        });
        poster.join();
        // The poster thread has ended and its closure is gone, so after this reset only the queued
        // task still keeps the integer alive. The weak pointer therefore tells whether the task
        // exists.
        held.reset();
        EXPECT_FALSE(watch.expired()) << "the queued task holds its captures";
        // FALSE makes each iteration non-blocking. It reports false once nothing was dispatched,
        // which ends the loop when the queue is drained.
        if (run) while (g_main_context_iteration(ctx, FALSE)) {}
        g_main_context_release(ctx);
        // Dropping the reference from g_main_context_new destroys the context with its pending
        // sources. In the pass that never iterates, this is the point where the task's captures
        // have to be released.
        g_main_context_unref(ctx);
        EXPECT_EQ(ran, run);
        EXPECT_TRUE(watch.expired()) << (run ? "ran" : "never ran") << ": the task was not freed";
    }
}

}  // namespace
}  // namespace vel
