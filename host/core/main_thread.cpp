#include "main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

namespace vel {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Frees the task after it ran, and also when it never runs (its main
// context went away first).
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_context(GMainContext* context, std::function<void()> fn) {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(fn)), &free_posted);
}

void post_to_main(std::function<void()> fn) { post_to_context(nullptr, std::move(fn)); }

void run_on_main(const std::function<void()>& fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    post_to_main([&] {
        fn();
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
}

}  // namespace vel
