// The editor's desktop host: builds its configuration, opens the main window
// on the embedded page and runs the window loop until the last window closes.
#include "shell.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct ConfigJob {
    vel::ShellConfig cfg;
    std::string error;
    bool ok = false;
};

void* build_config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    job->ok = vel::build_config(job->cfg, job->error);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Command-line arguments are not read: the page owns everything.
    (void)argc;
    (void)argv;

    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &build_config_thread, &job) != 0) {
        std::fputs("vellora-editor: cannot start the configuration thread\n", stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (!job.ok) {
        std::fprintf(stderr, "vellora-editor: the generated configuration failed while being created: %s\n",
                     job.error.c_str());
        return 101;
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("vellora-editor: cannot open a display (set DISPLAY or WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }
    g_set_prgname("vellora-editor");
    g_set_application_name("VelloraEditor");

    vel::Shell shell(job.cfg);
    const auto& c = job.cfg;
    if (vel::Shell::automation_requested()) {
        // Driven by a WebDriver session: the main window opens when the
        // session asks for its browsing context.
        shell.allow_automation();
    } else {
        shell.open_window(c.main_label, c.main_url, c.main_title, c.width, c.height, c.min_width, c.min_height);
    }
    gtk_main();
    return 0;
}
