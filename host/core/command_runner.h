// Runs program commands one at a time, in arrival order, on one command
// thread, so a long command never freezes the windows.
#pragma once

#include "result.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vel {

class HostEnv;

// How an answer travels back over HTTP-like transports: 200 with the JSON
// value, or 400 with the error text as plain UTF-8.
struct WireAnswer {
    int status;
    std::string body;
    const char* content_type;
};
WireAnswer encode_answer(const CmdResult& r);

class CommandRunner {
public:
    using Done = std::function<void(CmdResult)>;

    explicit CommandRunner(HostEnv& env);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Queues a command. `done` runs on the command thread once it finished.
    void submit(std::string name, std::string args_json, Done done);

private:
    struct Job {
        std::string name;
        std::string args;
        Done done;
    };
    void loop();

    HostEnv& env_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vel
