// Hands work to the GLib main loop (the thread that owns windows and
// dialogs) from the command thread.
#pragma once

#include <functional>

namespace vel {

// Queues `fn` on the default main context; returns at once.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the default main context and waits for it. Must not be called
// from the main thread itself.
void run_on_main(const std::function<void()>& fn);

}  // namespace vel
