// Runs program commands off the GTK main thread, so a long command never
// freezes the windows: two command threads (lanes), quick and slow, each
// running its commands one at a time in arrival order (command_lanes.h says
// which command runs where), so a kv_save never waits behind an export.
#pragma once

#include "command_lanes.h"
#include "handed_files.h"
#include "result.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vel {

class HostEnv;

// How an answer travels back over HTTP-like transports: 200 with the JSON
// value, or 400 with the error text as plain UTF-8.
// A large string answer travels as the raw text, marked by the header
// "X-Vel-Answer: text", so that neither side escapes or parses it.
struct WireAnswer {
    int status = 200;
    std::string body;
    const char* content_type = "application/json; charset=utf-8";
    bool raw_text = false;
    // Bytes answered as they are: their MIME type goes in X-Vel-Type.
    bool raw_bytes = false;
    std::string bytes_type;
    // A composed text left for the web process to put together (only when
    // encode_answer was told it may; the body is empty then).
    std::shared_ptr<ComposedText> composed;
};
// Moves the bytes or text out of `r`. A composed text is put together here
// unless `keep_composed`.
WireAnswer encode_answer(CmdResult&& r, bool keep_composed = false);

class CommandRunner {
public:
    using Done = std::function<void(CmdResult)>;

    explicit CommandRunner(HostEnv& env);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Queues a command in its lane. `frame` is the request's "X-Vel-Frame"
    // header (empty for a plain JSON body). `done` runs on the lane's thread
    // once it finished. `handed` are the files handed over beside the body,
    // in the order the frame names them; the lane reads them.
    void submit(std::string name, std::string body, std::string frame, Done done,
                std::vector<OwnedFd> handed = {});

private:
    struct Job {
        std::string name;
        std::string body;
        std::string frame;
        Done done;
        std::vector<OwnedFd> handed;
    };
    // Frees, on a thread of its own, the byte runs of finished commands:
    // giving back the memory of a few large runs takes tens of
    // milliseconds, which a lane spends on its next command instead.
    class Releaser_ {
    public:
        Releaser_();
        ~Releaser_();
        void release(std::vector<ByteRun> runs);

    private:
        void loop();
        std::mutex mu_;
        std::condition_variable cv_;
        std::deque<std::vector<ByteRun>> queue_;
        bool stopping_ = false;
        std::thread thread_;
    };
    class Lane_ {
    public:
        Lane_(HostEnv& env, Releaser_& releaser);
        ~Lane_();
        void push(Job job);

    private:
        void loop();
        HostEnv& env_;
        Releaser_& releaser_;
        std::mutex mu_;
        std::condition_variable cv_;
        std::deque<Job> jobs_;
        bool stopping_ = false;
        std::thread thread_;
    };

    Releaser_ releaser_;  // outlives the lanes
    Lane_ quick_;
    Lane_ slow_;
};

}  // namespace vel
