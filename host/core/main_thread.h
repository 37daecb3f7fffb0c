// Hands work to the GLib main loop (the thread that owns windows and
// dialogs) from the command thread.
#pragma once

#include <functional>

struct _GMainContext;  // GLib's GMainContext, without including GLib here

namespace vel {

// Queues `fn` on the default main context; returns at once. The task is
// freed once it ran, or when its context goes away without running it.
void post_to_main(std::function<void()> fn);

// The same on a given GMainContext (tests; nullptr is the default context).
void post_to_context(::_GMainContext* context, std::function<void()> fn);

// Runs `fn` on the default main context and waits for it. Must not be called
// from the main thread itself.
void run_on_main(const std::function<void()>& fn);

}  // namespace vel
