// The player of exported games: one GTK window with a WebKitGTK web view on
// the game scheme, serving the page from the `game` folder next to this
// program (its audio and video through a loopback server of the same folder,
// see media_server.h) and keeping the web view's data (browser storage,
// IndexedDB: every save of the game) in `gamedata` next to it. It has no
// commands and no script API: the page inside takes its browser paths.
#include "icon_pack.h"
#include "tile_icon.h"
#include "player_core.h"
#include "media_server.h"
#include "media_src.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace vel::player;

[[gnu::used]] const char* const kIdentInProgram = kIdent;

struct Player {
    std::string game_root;
    std::string media_origin;  // the loopback media server, empty when it is not running
    WebKitWebContext* ctx = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

void answer(WebKitURISchemeRequest* req, GameResponse r) {
    GInputStream* stream;
    if (r.fd() >= 0) {
        stream = g_unix_input_stream_new(r.release_fd(), TRUE);
    } else {
        GBytes* bytes = g_bytes_new(r.body().data(), r.body().size());
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status()), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, r.content_type().c_str());
    // The headers are what the page and WebKit's media loader see: the type,
    // the length and the byte ranges go there too (without them audio and
    // video from files do not play).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers()) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

// A page of the game as served: the policy it gives itself lets its media
// come from the media server (that origin only, for media only).
GameResponse page_for_media(GameResponse r, const std::string& media_origin) {
    constexpr uint64_t kMaxPage = 256u << 20;
    if (media_origin.empty() || r.status() != 200 || r.fd() < 0 || r.size() > kMaxPage ||
        r.content_type().rfind("text/html", 0) != 0)
        return r;
    std::string html;
    html.resize(static_cast<size_t>(r.size()));
    size_t got = 0;
    while (got < html.size()) {
        ssize_t n = ::read(r.fd(), html.data() + got, html.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    html.resize(got);
    return GameResponse(200, r.content_type(), page_with_media_origin(html, media_origin));
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* p = static_cast<Player*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(req);
    const char* range = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    answer(req, page_for_media(serve_game_file(p->game_root, uri ? uri : "", range ? range : ""), p->media_origin));
}

bool on_game_origin(const char* uri) {
    return uri && (g_str_has_prefix(uri, kOriginBase) || std::strcmp(uri, "about:blank") == 0 ||
                   g_str_has_prefix(uri, "blob:game://localhost/"));
}

// The top frame stays on the game: web links go to the system browser,
// everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* p = static_cast<Player*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_game_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The media server's files are the game's own: they open nowhere else.
    bool media_file = uri && !p->media_origin.empty() && g_str_has_prefix(uri, (p->media_origin + "/").c_str());
    if (uri && !media_file && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                g_str_has_prefix(uri, "mailto:"))) {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
            std::fprintf(stderr, "vellora player: cannot open %s: %s\n", uri, err ? err->message : "?");
            if (err) g_error_free(err);
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GdkPixbuf* pixbuf_of(const vel::icon::IcoFrame& frame) {
    bool png = vel::icon::is_png(frame.data);
    // A DIB frame is read as a one-image ICO file.
    std::string bytes = png ? frame.data : vel::icon::build_ico({frame});
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(png ? "png" : "ico", &err);
    if (!loader) {
        if (err) g_error_free(err);
        return nullptr;
    }
    GdkPixbuf* pb = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        pb = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pb) g_object_ref(pb);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
    return pb;
}

// The player's own icon: a dark rounded tile with a light play sign.
GList* default_icons() {
    return vel::tile_icons(0x1c / 255.0, 0x22 / 255.0, 0x30 / 255.0, [](cairo_t* cr, double s) {
        cairo_set_source_rgb(cr, 0x4a / 255.0, 0x90 / 255.0, 0xd9 / 255.0);
        cairo_move_to(cr, s * 0.36, s * 0.26);
        cairo_line_to(cr, s * 0.76, s * 0.5);
        cairo_line_to(cr, s * 0.36, s * 0.74);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

// The author's icon from the pack at the end of this program, else our own.
GList* window_icons() {
    GList* list = nullptr;
    for (const auto& frame : vel::icon::read_icon_pack("/proc/self/exe")) {
        if (GdkPixbuf* pb = pixbuf_of(frame)) list = g_list_append(list, pb);
    }
    return list ? list : default_icons();
}

gboolean on_stop_signal(gpointer data) {
    auto* p = static_cast<Player*>(data);
    // Closing the window the ordinary way lets the web view store what the
    // game saved last.
    if (p->window) gtk_widget_destroy(p->window);
    else gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    Player p;
    MediaServer media;
    std::string dir = exe_folder();
    std::string data_dir = dir + "/gamedata";
    p.game_root = dir + "/game";
    g_mkdir_with_parents(data_dir.c_str(), 0755);  // a failure only loses saves

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("error while running vellora player: cannot open a display\n", stderr);
        return 1;
    }
    g_set_prgname("vellora-player");
    g_set_application_name(kProductName);

    WindowConfig cfg = load_window_config(p.game_root + "/window.json");

    std::string cache_dir = data_dir + "/cache";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // Nothing of the game goes through a proxy: it loads from this machine only.
    webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    p.ctx = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(p.ctx, kScheme, &on_scheme_request, &p, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(p.ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    // Media of the game folder reach the media backend from the loopback
    // server.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string media_error = media.start(p.game_root);
    if (media_error.empty()) {
        p.media_origin = media.origin();
        WebKitUserScript* media_script =
            webkit_user_script_new(media_source_script(media.base()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, media_script);
        webkit_user_script_unref(media_script);
    } else {
        std::fprintf(stderr, "vellora player: audio and video cannot play: %s\n", media_error.c_str());
    }
    p.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p.ctx, "settings", settings,
                                          "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    if (!p.view) {
        std::fputs("error while running vellora player: cannot create the web view\n", stderr);
        return 1;
    }

    p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(p.window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(p.window), cfg.width, cfg.height);
    GdkGeometry geo{};
    geo.min_width = kMinWidth;
    geo.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(p.window), nullptr, &geo, GDK_HINT_MIN_SIZE);
    GList* icons = window_icons();
    gtk_window_set_icon_list(GTK_WINDOW(p.window), icons);
    g_list_free_full(icons, g_object_unref);
    gtk_widget_set_name(p.window, "main");
    gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.view));

    g_signal_connect(p.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Player*>(data)->window = nullptr;
                         gtk_main_quit();
                     }),
                     &p);
    g_signal_connect(p.view, "decide-policy", G_CALLBACK(&on_decide_policy), &p);
    // window.close() from the game ends it like the window's close button.
    g_signal_connect(p.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* pl = static_cast<Player*>(data);
                         if (pl->window) gtk_widget_destroy(pl->window);
                     }),
                     &p);
    g_signal_connect(p.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                         std::fprintf(stderr, "vellora player: the game page stopped (%s)\n",
                                      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                                          : "crashed");
                         auto* pl = static_cast<Player*>(data);
                         if (pl->window) gtk_widget_destroy(pl->window);
                     }),
                     &p);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, &on_stop_signal, &p);

    webkit_web_view_load_uri(p.view, kStartUrl);
    gtk_widget_show_all(p.window);
    gtk_main();
    media.stop();
    g_object_unref(p.ctx);
    return 0;
}
