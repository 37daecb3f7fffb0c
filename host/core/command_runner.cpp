/*
 * Runs commands on two lane threads and turns their results into wire answers. submit picks a lane
 * by command name and queues a job; the lane's thread takes over the handed files as byte runs,
 * dispatches the command, calls done, then passes the runs to the releaser's thread to be freed.
 * Each queue has its own mutex, while both lanes share one HostEnv, so a quick and a slow command
 * can use it at the same time.
 */
#include "command_runner.h"

#include "dispatcher.h"

namespace vel {

// In bytes of the unescaped string: one of 65536 bytes already travels raw, one of 65535 goes as
// quoted JSON.
constexpr size_t kRawAnswerMin = 64 * 1024;

WireAnswer encode_answer(CmdResult&& r, bool keep_composed) {
    WireAnswer a;
    if (r.ok && r.composed) {
        if (keep_composed) {
            a.composed = std::move(r.composed);
            a.content_type = "text/plain; charset=utf-8";
            a.raw_text = true;
            return a;
        }
        std::string text;
        std::string error;
        if (!compose_text(*r.composed, text, error)) return encode_answer(CmdResult::failure(error));
        // The finished text goes through encode_answer again, so the size threshold decides
        // between raw text and JSON for it too.
        return encode_answer(CmdResult::success(std::move(text)));
    }
    if (r.ok && r.binary) {
        a.body = std::move(r.bytes);
        a.content_type = "application/octet-stream";
        a.raw_bytes = true;
        a.bytes_type = r.bytes_type;
    } else if (r.ok && r.value.is_string() && r.value.get_ref<const std::string&>().size() >= kRawAnswerMin) {
        a.body = std::move(r.value.get_ref<std::string&>());
        a.content_type = "text/plain; charset=utf-8";
        a.raw_text = true;
    } else if (r.ok) {
        // With the replace handler, invalid UTF-8 becomes the replacement character; the default
        // handler would make dump throw.
        a.body = r.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        a.content_type = "application/json; charset=utf-8";
    } else {
        a.status = 400;
        a.body = r.error;
        a.content_type = "text/plain; charset=utf-8";
    }
    return a;
}

CommandRunner::CommandRunner(HostEnv& env) : quick_(env, releaser_), slow_(env, releaser_) {}

// The lanes stop in member order (slow, then quick), each after finishing
// what it had queued.
CommandRunner::~CommandRunner() = default;

void CommandRunner::submit(std::string name, std::string body, std::string frame, Done done,
                           std::vector<OwnedFd> handed) {
    Lane_& lane = command_lane(name) == Lane::slow ? slow_ : quick_;
    lane.push(Job{std::move(name), std::move(body), std::move(frame), std::move(done), std::move(handed)});
}

namespace {

// Runs a job; `runs` receives its byte runs, to be freed by the caller.
CmdResult run_job(std::string_view name, std::string&& body, const std::string& frame,
                  std::vector<OwnedFd>& handed, HostEnv& env, std::vector<ByteRun>& runs) {
    // Sized up front so that runs[i] belongs to handed[i]. If a later file fails, the runs already
    // taken stay in the caller's vector and are freed from there.
    runs.resize(handed.size());
    for (size_t i = 0; i < handed.size(); i++) {
        std::string error;
        if (!take_handed_run(handed[i].get(), runs[i], error))
            return CmdResult::failure("invalid args for command `" + std::string(name) + "`: " + error);
        handed[i] = OwnedFd();
    }
    return dispatch_framed(name, std::move(body), frame, env, &runs);
}

}  // namespace

// The thread starts here and uses the mutex, condition and queue at once, so thread_ must stay the
// last member declared.
CommandRunner::Releaser_::Releaser_() : thread_([this] { loop(); }) {}

CommandRunner::Releaser_::~Releaser_() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under the lock: otherwise the change could fall between the loop's check and its
        // sleep, and the wake-up would be lost.
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CommandRunner::Releaser_::release(std::vector<ByteRun> runs) {
    if (runs.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back(std::move(runs));
    }
    cv_.notify_one();
}

void CommandRunner::Releaser_::loop() {
    for (;;) {
        std::vector<ByteRun> runs;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping with nothing left
            runs = std::move(queue_.front());
            queue_.pop_front();
        }
        // `runs` are freed here, outside the lock.
    }
}

CommandRunner::Lane_::Lane_(HostEnv& env, Releaser_& releaser)
    : env_(env), releaser_(releaser), thread_([this] { loop(); }) {}

// Returns only once the queued jobs have run, so a long command still waiting holds up the
// shutdown.
CommandRunner::Lane_::~Lane_() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CommandRunner::Lane_::push(Job job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void CommandRunner::Lane_::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping with nothing left
            // Moved out under the lock but run after it is released, so push never waits for a
            // running command.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::vector<ByteRun> runs;
        CmdResult r = run_job(job.name, std::move(job.body), job.frame, job.handed, env_, runs);
        // Runs before the lane takes its next job, so time spent in the callback delays that lane.
        // The byte runs stay alive until it returns.
        job.done(std::move(r));
        releaser_.release(std::move(runs));
    }
}

}  // namespace vel
