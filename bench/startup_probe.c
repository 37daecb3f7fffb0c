// Helper of bench/startup.bench.mjs, compiled by the bench itself (never part
// of the product). Two modes:
//
//   startup_probe blank
//     A minimal WebKitGTK program: one GTK window of the editor's size whose
//     web view shows a page with nothing but a coloured background. It is the
//     "blank WebKit page" the editor's start-up is compared with.
//
//   startup_probe grab FILE
//     Writes one full-size grab of the largest mapped window as a PPM file.
//
//   startup_probe watch MS OUTDIR -- CMD ARGS...
//     Starts CMD (in a process group of its own), then for MS milliseconds
//     grabs the largest mapped top-level window of the X display many times a
//     second, keeping every frame that differs from the one before (sampled
//     every 4th pixel). At the end it ends the process group and prints one
//     line per kept frame:
//       frame <ms since the start of CMD> <colours> <match>
//     <colours> is the number of distinct sampled colours (capped at 999), and
//     <match> the share of sampled pixels (0..1) equal, within a small
//     tolerance, to the last frame. The last frame and, for a look, every
//     kept frame are written to OUTDIR as PPM files named by their time. A
//     first line "start-epoch <ms>" gives the start in wall-clock time, to
//     line the frames up with times a page logs itself.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef WITH_WEBKIT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

#ifdef WITH_WEBKIT
static int run_blank(void) {
    if (!gtk_init_check(NULL, NULL)) {
        fputs("startup_probe: no display\n", stderr);
        return 1;
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1366, 768);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!DOCTYPE html><html><body style=\"margin:0;background:#2a6f3c\"></body></html>",
                              "about:blank");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
#endif

typedef struct {
    double ms;
    int w, h;
    unsigned char* px;  // w*h*3
    int colours;
} Frame;

static Window largest_mapped(Display* d, int* x, int* y, int* w, int* h) {
    Window root = DefaultRootWindow(d), r, parent, *kids = NULL;
    unsigned int n = 0;
    Window best = 0;
    long best_area = 0;
    if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a)) continue;
        if (a.map_state != IsViewable || a.class != InputOutput) continue;
        long area = (long)a.width * a.height;
        if (a.width < 300 || a.height < 200 || area <= best_area) continue;
        best = kids[i];
        best_area = area;
        *x = a.x;
        *y = a.y;
        *w = a.width;
        *h = a.height;
    }
    if (kids) XFree(kids);
    return best;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int count_colours(const unsigned char* px, int n) {
    // A small open-addressing set of 24-bit colours.
    enum { SLOTS = 4096 };
    static uint32_t set[SLOTS];
    static unsigned char used[SLOTS];
    memset(used, 0, sizeof used);
    int count = 0;
    for (int i = 0; i < n && count < 999; i++) {
        uint32_t c = (uint32_t)px[i * 3] << 16 | (uint32_t)px[i * 3 + 1] << 8 | px[i * 3 + 2];
        uint32_t h = (c * 2654435761u) >> 20;
        for (;;) {
            h &= SLOTS - 1;
            if (!used[h]) {
                used[h] = 1;
                set[h] = c;
                count++;
                break;
            }
            if (set[h] == c) break;
            h++;
        }
    }
    return count;
}

static double match(const Frame* a, const Frame* b) {
    if (a->w != b->w || a->h != b->h) return 0;
    int n = a->w * a->h, same = 0;
    for (int i = 0; i < n; i++) {
        int ok = 1;
        for (int k = 0; k < 3; k++) {
            int d = (int)a->px[i * 3 + k] - (int)b->px[i * 3 + k];
            if (d < -24 || d > 24) ok = 0;
        }
        same += ok;
    }
    return n ? (double)same / n : 0;
}

static void write_ppm(const char* dir, const Frame* f, const char* tag) {
    char name[4096];
    snprintf(name, sizeof name, "%s/%s%06.0f.ppm", dir, tag, f->ms);
    FILE* out = fopen(name, "wb");
    if (!out) return;
    fprintf(out, "P6\n%d %d\n255\n", f->w, f->h);
    fwrite(f->px, 1, (size_t)f->w * f->h * 3, out);
    fclose(out);
}

static int run_watch(double span, const char* outdir, char** cmd) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fputs("startup_probe: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    double t0 = now_ms();
    struct timespec rt;
    clock_gettime(CLOCK_REALTIME, &rt);
    printf("start-epoch %.1f\n", rt.tv_sec * 1e3 + rt.tv_nsec / 1e6);
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        setpgid(0, 0);
        execvp(cmd[0], cmd);
        _exit(127);
    }
    setpgid(pid, pid);

    enum { STEP = 4, MAXF = 600 };
    Frame* frames = calloc(MAXF, sizeof(Frame));
    int nf = 0;
    unsigned char* cur = NULL;
    size_t cur_size = 0;
    while (now_ms() - t0 < span) {
        int x = 0, y = 0, w = 0, h = 0;
        Window win = largest_mapped(d, &x, &y, &w, &h);
        if (win) {
            XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
            double t = now_ms() - t0;
            if (img) {
                int sw = w / STEP, sh = h / STEP;
                size_t need = (size_t)sw * sh * 3;
                if (need > cur_size) {
                    cur = realloc(cur, need);
                    cur_size = need;
                }
                for (int j = 0; j < sh; j++)
                    for (int i = 0; i < sw; i++) {
                        unsigned long p = XGetPixel(img, i * STEP, j * STEP);
                        unsigned char* o = cur + ((size_t)j * sw + i) * 3;
                        o[0] = (p >> 16) & 255;
                        o[1] = (p >> 8) & 255;
                        o[2] = p & 255;
                    }
                XDestroyImage(img);
                Frame* last = nf ? &frames[nf - 1] : NULL;
                int differs = !last || last->w != sw || last->h != sh || memcmp(last->px, cur, need) != 0;
                if (differs) {
                    if (nf == MAXF) {
                        // Keep the first half; the rest slides.
                        free(frames[MAXF / 2].px);
                        memmove(&frames[MAXF / 2], &frames[MAXF / 2 + 1], sizeof(Frame) * (MAXF / 2 - 1));
                        nf--;
                    }
                    Frame* f = &frames[nf++];
                    f->ms = t;
                    f->w = sw;
                    f->h = sh;
                    f->px = malloc(need);
                    memcpy(f->px, cur, need);
                    f->colours = count_colours(cur, sw * sh);
                }
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "startup_probe: the program ended early (status %d)\n", status);
            break;
        }
        usleep(4000);
    }
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, NULL, WNOHANG) == pid) break;
        usleep(20000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, NULL, 0);

    const Frame* final = nf ? &frames[nf - 1] : NULL;
    for (int i = 0; i < nf; i++) {
        printf("frame %.1f %d %.4f\n", frames[i].ms, frames[i].colours, final ? match(&frames[i], final) : 0.0);
        if (outdir && *outdir) write_ppm(outdir, &frames[i], "f");
    }
    XCloseDisplay(d);
    return 0;
}

// One full-size grab of the largest mapped window, as a PPM file.
static int run_grab(const char* file) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    XSetErrorHandler(ignore_errors);
    int x = 0, y = 0, w = 0, h = 0;
    if (!largest_mapped(d, &x, &y, &w, &h)) return 1;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img) return 1;
    FILE* out = fopen(file, "wb");
    if (!out) return 1;
    fprintf(out, "P6\n%d %d\n255\n", w, h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            unsigned long p = XGetPixel(img, i, j);
            unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
            fwrite(rgb, 1, 3, out);
        }
    fclose(out);
    XDestroyImage(img);
    XCloseDisplay(d);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "blank") == 0) {
#ifdef WITH_WEBKIT
        return run_blank();
#else
        fputs("startup_probe: built without WebKit\n", stderr);
        return 2;
#endif
    }
    if (argc == 3 && strcmp(argv[1], "grab") == 0) return run_grab(argv[2]);
    if (argc >= 6 && strcmp(argv[1], "watch") == 0 && strcmp(argv[4], "--") == 0)
        return run_watch(atof(argv[2]), argv[3], argv + 5);
    fputs("usage: startup_probe blank | startup_probe grab FILE.ppm | startup_probe watch MS OUTDIR -- CMD ARGS...\n", stderr);
    return 2;
}
