/*
 * Runs the editor's windows and stands between the page and the system. Pages come from embedded
 * assets through a private URI scheme; a POST on the same scheme is either a command, passed to
 * the command runner and answered later, or a small window operation. Large byte runs bypass the
 * request bodies as files kept in a table per window. Windows are held in a map by label, which
 * GTK handlers, scheme requests and shadow window calls share, so work from other threads is sent
 * to the main thread first. The scheme must be registered before a window loads its page.
 */
#include "shell.h"

#include "assets.h"
#include "commands.h"
#include "download_box.h"
#include "files.h"
#include "host_api.h"
#include "update_check.h"
#include "main_thread.h"
#include "paths.h"
#include "render_mode.h"
#include "tile_icon.h"

#include <gio/gunixfdlist.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>

namespace vel {
namespace {

// What follows the first prefix names a command for the runner; what follows the second names an
// operation on the window that sent the request.
constexpr const char* kCmdPrefix = "/__cmd/";
constexpr const char* kShellPrefix = "/__shell/";

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Extra headers of an answer, as name/value pairs.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one complete answer. `raw_text_answer` and `bytes_type` mark how the page has to read the
// body, so a caller sets at most one of them; `extra` carries further headers.
void finish_bytes(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
                  bool raw_text_answer = false, const std::string* bytes_type = nullptr, const Headers& extra = {}) {
    // The body moves to the heap and belongs to the GBytes, whose free function deletes it. The
    // stream may be read after this function has returned, so a local string would not live long
    // enough.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(resp, content_type);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (raw_text_answer) soup_message_headers_append(headers, "X-Vel-Answer", "text");
    if (bytes_type) {
        soup_message_headers_append(headers, "X-Vel-Answer", "bytes");
        soup_message_headers_append(headers, "X-Vel-Type", bytes_type->c_str());
    }
    for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    // These drop our own references only; the request and the stream hold theirs as long as they
    // need them.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* req, int status, const std::string& text) {
    finish_bytes(req, status, "text/plain; charset=utf-8", text);
}

// Collects the whole body in memory. A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* req) {
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) return body;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    if (headers) {
        goffset len = soup_message_headers_get_content_length(headers);
        // The announced length only saves reallocations. The loop below reads to the end of the
        // stream whatever the header said.
        if (len > 0) body.reserve(static_cast<size_t>(len));
    }
    char buf[1 << 16];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    g_object_unref(in);
    return body;
}

std::string header(WebKitURISchemeRequest* req, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    if (!headers) return {};
    const char* v = soup_message_headers_get_one(headers, name);
    return v ? v : "";
}

// Compares the start of the address with the app's base; a null address, as a view has before its
// first load, counts as foreign.
bool on_app_origin(const char* uri) {
    return uri && g_str_has_prefix(uri, kAppBase);
}

// The program's own icon, drawn once at the sizes desktops ask for: a
// rounded tile in the editor's accent colour with a white "V". When it
// cannot be drawn the windows simply open without an icon.
GList* program_icons() {
    // Built on the first call and then shared by later windows, so callers must not free the list.
    static GList* icons = tile_icons(0x4a / 255.0, 0x90 / 255.0, 0xd9 / 255.0, [](cairo_t* cr, double s) {
        // Coordinates are fractions of the size `s`, so the shape scales: at 100 pixels a stroke
        // 12 wide runs from (27, 28) down to (50, 74) and up to (73, 28).
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, s * 0.12);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_move_to(cr, s * 0.27, s * 0.28);
        cairo_line_to(cr, s * 0.5, s * 0.74);
        cairo_line_to(cr, s * 0.73, s * 0.28);
        cairo_stroke(cr);
    });
    return icons;
}

}  // namespace

// Gathers what a Shell needs and checks it before a window exists. On false, `error` says why and
// `cfg` is only partly filled.
bool build_config(ShellConfig& cfg, std::string& error) {
    cfg.data_dir = webview_data_dir();
    cfg.cache_dir = webview_cache_dir();
    if (!g_file_test(cfg.data_dir.c_str(), G_FILE_TEST_IS_DIR)) {
        error = "cannot create the data folder " + cfg.data_dir;
        return false;
    }
    const EmbeddedAsset* page = find_embedded_asset("/index.html");
    // The page's bytes are fetched once just to see that they can be read, so damage shows up at
    // the start and not as an empty window.
    if (!page || !asset_bytes(*page)) {
        error = "the embedded page is missing or damaged";
        return false;
    }
    // The page gets this token through the injected script, and handle_scheme compares it on each
    // POST.
    cfg.token = make_token();
    return true;
}

Shell::Shell(ShellConfig cfg) : cfg_(std::move(cfg)) {
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", cfg_.data_dir.c_str(), "base-cache-directory", cfg_.cache_dir.c_str(), nullptr);
    ctx_ = webkit_web_context_new_with_website_data_manager(dm);
    // The context holds its own reference to the data manager, so ours can go at once.
    g_object_unref(dm);
    // `this` goes along as plain user data, so the Shell must outlive the requests of this
    // context.
    webkit_web_context_register_uri_scheme(ctx_, kScheme, &Shell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
    // Pages of a secure scheme are treated like https pages, so features limited to secure origins
    // work. The CORS entry below lets requests to the scheme take part in cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
    install_download_handling(ctx_);
    // Large byte runs of commands and answers are handed between the web
    // process and this one as memory files by a small extension loaded into
    // the web process (built beside the program). Without it they travel in
    // the requests themselves, only slower.
    if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
        // A program at /opt/vel/editor looks in /opt/vel/webext. Both settings reach the web
        // process when it starts, so they have to be made before the first page is loaded.
        gchar* dir = g_path_get_dirname(exe);
        gchar* ext = g_build_filename(dir, "webext", nullptr);
        webkit_web_context_set_web_extensions_directory(ctx_, ext);
        webkit_web_context_set_web_extensions_initialization_user_data(ctx_, g_variant_new_string(kAppBase));
        g_free(ext);
        g_free(dir);
        g_free(exe);
    }
    // Last, because the runner gets a reference to this object and may call back into it.
    runner_ = std::make_unique<CommandRunner>(*this);
}

Shell::~Shell() {
    runner_.reset();  // finish queued commands before the windows go
    if (ctx_) g_object_unref(ctx_);
}

// Builds the view with its script and settings, puts it into a GTK window, connects the handlers,
// enters the window into the map and only then loads the page. Call it on the main thread with a
// label not in use: an entry under the same label would be replaced.
WebKitWebView* Shell::open_window(const std::string& label, const std::string& url, const std::string& title,
                                  int width, int height, int min_width, int min_height, bool automated) {
    auto w = std::make_unique<Window>();
    w->label = label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Read again for each window, so a changed settings file counts from the next window on
    // without a restart.
    const UpdateSettings upd = load_update_settings();
    std::string api = host_api_script(kAppBase, cfg_.token, label, upd.api, upd.server);
    // The script contains this run's token, so it is limited to pages of the app. It goes into
    // their frames too, before any script of the page runs.
    const char* allow[] = {"vellora://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    // Without a graphics device the compositor's GL runs on the CPU: the
    // first frame comes late and the window lags behind the page. Drawing
    // without it shows the same page (WebGL and 3D transforms included).
    static const bool gpu = gpu_device_present();
    if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, the content manager and the automation flag can only be given while the view is
    // being created, hence the generic constructor.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm,
                                           "settings", settings, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);

    w->gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->gtk), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->gtk), width, height);
    GdkGeometry geo{};
    geo.min_width = min_width;
    geo.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->gtk), nullptr, &geo, GDK_HINT_MIN_SIZE);
    if (GList* icons = program_icons()) gtk_window_set_icon_list(GTK_WINDOW(w->gtk), icons);
    gtk_widget_set_name(w->gtk, label.c_str());
    gtk_container_add(GTK_CONTAINER(w->gtk), GTK_WIDGET(w->view));

    g_signal_connect(w->gtk, "delete-event", G_CALLBACK(&Shell::on_delete), this);
    g_signal_connect(w->gtk, "destroy", G_CALLBACK(&Shell::on_destroy), this);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(w->view, "user-message-received", G_CALLBACK(&Shell::on_user_message), this);
    // The window carries its own copy of the label. The GTK handlers get just the widget and use
    // this text to find the map entry.
    g_object_set_data_full(G_OBJECT(w->gtk), "vel-label", g_strdup(label.c_str()), g_free);
    if (automated) {
        // The driver closes its browsing context through the view ("Close
        // Window"); that ends the window without asking the page.
        g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             if (Window* win = shell->window_of(view)) shell->destroy_window(win->label);
                         }),
                         this);
    }

    Window* raw = w.get();
    // In the map before the load starts, because commands and messages from the page are accepted
    // only when window_of finds their view. `raw` stays valid, since moving the unique_ptr does
    // not move the Window.
    windows_[label] = std::move(w);
    webkit_web_view_load_uri(raw->view, url.c_str());
    gtk_widget_show_all(raw->gtk);
    return raw->view;
}

// Both are needed: the flag must be exactly "1" and the inspector address must not be empty. An
// inspector address alone does not switch automation on.
bool Shell::automation_requested() {
    const char* flag = g_getenv("VELLORA_AUTOMATION");
    const char* inspector = g_getenv("WEBKIT_INSPECTOR_SERVER");
    return flag && std::strcmp(flag, "1") == 0 && inspector && *inspector;
}

// Opens no window itself. The first one comes from on_automation_create_view, once a session has
// started and asks for a view.
void Shell::allow_automation() {
    webkit_web_context_set_automation_allowed(ctx_, TRUE);
    automated_ = true;
    g_signal_connect(ctx_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->cfg_.product_name.c_str());
    // Parts missing from the version text keep their 0, so "2.5" is passed on as 2, 5, 0.
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell->cfg_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const ShellConfig& c = shell->cfg_;
    // Only the main window is offered; a driver's request for another
    // top-level context is refused.
    if (shell->windows_.count(c.main_label)) return nullptr;
    return shell->open_window(c.main_label, c.main_url, c.main_title, c.width, c.height, c.min_width, c.min_height,
                              true);
}

// Searches by pointer, since WebKit's callbacks name the view and not the label. Null means the
// view is not in a window of ours.
Shell::Window* Shell::window_of(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
        if (w->view == view) return w.get();
    }
    return nullptr;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
    static_cast<Shell*>(self)->handle_scheme(req);
}

// Routes each request for the scheme: anything but a POST reads an embedded asset, a POST acts and
// must pass the window and token check first. Every path ends in one answer, except that commands
// and message boxes send theirs later.
void Shell::handle_scheme(WebKitURISchemeRequest* req) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!on_app_origin(uri)) {
        finish_text(req, 404, "not found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(req);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    bool post = method && std::strcmp(method, "POST") == 0;
    if (!post) {
        serve_asset(req, path);
        return;
    }
    // Commands: only from our own windows showing the app origin, carrying
    // this run's token.
    Window* w = window_of(webkit_uri_scheme_request_get_web_view(req));
    // `w` is tested first because the next test uses its view. The address is the one the view
    // shows now, so a window that has moved elsewhere loses its access.
    if (!w || !on_app_origin(webkit_web_view_get_uri(w->view)) || header(req, "X-Vel-Token") != cfg_.token) {
        finish_text(req, 403, "forbidden");
        return;
    }
    if (starts_with(path, kCmdPrefix)) {
        gchar* name = g_uri_unescape_string(path.c_str() + std::strlen(kCmdPrefix), nullptr);
        // A broken percent escape gives null and so an empty command name; the runner is still
        // asked. A name such as "a%2Db" arrives as "a-b".
        std::string cmd = name ? name : "";
        g_free(name);
        handle_command(req, *w, cmd, read_body(req), header(req, "X-Vel-Frame"));
        return;
    }
    if (starts_with(path, kShellPrefix)) {
        handle_shell_op(req, *w, path.substr(std::strlen(kShellPrefix)), read_body(req));
        return;
    }
    finish_text(req, 404, "not found");
}

void Shell::serve_asset(WebKitURISchemeRequest* req, const std::string& raw_path) {
    std::string path = raw_path.empty() || raw_path == "/" ? "/index.html" : raw_path;
    const EmbeddedAsset* asset = find_embedded_asset(path);
    if (!asset) {
        finish_text(req, 404, "not found");
        return;
    }
    auto bytes = asset_bytes(*asset);
    if (!bytes) {
        // 500 and not 404: the entry exists, but its bytes could not be produced.
        finish_text(req, 500, "damaged asset");
        return;
    }
    finish_bytes(req, 200, content_type_for(path), std::move(*bytes));
}

namespace {

// Answers at least this long go back as a handed file when the page can
// take one.
constexpr size_t kHandAnswerMin = 1 << 20;

// The ids of "X-Vel-Hand", comma-separated.
std::vector<std::string> split_ids(const std::string& list) {
    // "a,b" gives two ids, an empty list gives none, and a trailing comma adds nothing. An empty
    // id between two commas is kept, so the lookup decides about it.
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        ids.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

}  // namespace

// Passes a command to the runner and returns at once. The result is encoded in the runner's
// callback, then posted to the main thread, where the request is finished.
void Shell::handle_command(WebKitURISchemeRequest* req, Window& w, const std::string& name, std::string body,
                           std::string frame) {
    std::vector<OwnedFd> handed;
    // Files are taken in the order of the header, and the command receives them in that order. If
    // one is missing the command does not run at all.
    for (const std::string& id : split_ids(header(req, "X-Vel-Hand"))) {
        OwnedFd fd = w.handed->take(id);
        if (!fd) {
            finish_text(req, 400, "invalid args for command `" + name + "`: handed bytes missing");
            return;
        }
        handed.push_back(std::move(fd));
    }
    const bool can_take = header(req, "X-Vel-Take") == "1";
    // The answer comes after this function has returned, so the request needs a reference of its
    // own. The posted lambda gives it back once the answer is out.
    g_object_ref(req);
    // The callback holds the file table and the request but not the Window, which may be closed
    // before the command ends.
    runner_->submit(
        name, std::move(body), std::move(frame),
        [req, can_take, table = w.handed](CmdResult r) {
            // WebKit is not touched in this callback; encoding and writing the file are done here
            // to keep that work off the window loop.
            WireAnswer a = encode_answer(std::move(r), can_take);
            auto answer_file = std::make_shared<OwnedFd>();
            // A text of ASCII only is marked: the page reads it as such,
            // several times faster than as UTF-8.
            const char* kind = a.raw_bytes ? "handed-bytes" : "handed-text";
            // A composed answer already says whether it is ASCII. Otherwise a file is tried from
            // 1048576 bytes on, and only if the page said it can take one.
            if (a.composed) {
                if (a.composed->ascii) kind = "handed-ascii";
            } else if (can_take && (a.raw_bytes || a.raw_text) && a.body.size() >= kHandAnswerMin) {
                *answer_file = memory_file_of(a.body);
                if (a.raw_text && is_ascii(a.body)) kind = "handed-ascii";
            }
            post_to_main([req, table, a = std::move(a), answer_file, kind]() mutable {
                // The id stays empty for a small answer and also when the memory file could not be
                // made. Both then travel in the answer body below.
                std::string id;
                if (a.composed) id = table->keep(std::move(a.composed));
                else if (*answer_file) id = table->keep(std::move(*answer_file));
                if (!id.empty()) {
                    // The body is empty here: the page reads the kind and the id from the headers
                    // and fetches the content through a "vel-take" message.
                    finish_bytes(req, a.status, "text/plain; charset=utf-8", "", false, nullptr,
                                 {{"X-Vel-Answer", kind},
                                  {"X-Vel-Hand", id},
                                  {"X-Vel-Type", a.raw_bytes ? a.bytes_type : ""}});
                } else {
                    finish_bytes(req, a.status, a.content_type, std::move(a.body), a.raw_text,
                                 a.raw_bytes ? &a.bytes_type : nullptr);
                }
                g_object_unref(req);
            });
        },
        std::move(handed));
}

// The extension in the web process hands over the bytes of a command's
// argument ("vel-hand-over", one file) and takes large answers
// ("vel-take", the answer's id). Only our windows showing the app origin
// are heard.
gboolean Shell::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* name = webkit_user_message_get_name(message);
    // FALSE leaves an unknown message to other handlers. From here on each path sends a reply, so
    // the sender is not left waiting.
    if (!name || (std::strcmp(name, "vel-hand-over") != 0 && std::strcmp(name, "vel-take") != 0)) return FALSE;
    Window* w = shell->window_of(view);
    auto refuse = [&](const char* why) {
        webkit_user_message_send_reply(message, webkit_user_message_new("vel-refused", g_variant_new_string(why)));
        return TRUE;
    };
    if (!w || !on_app_origin(webkit_web_view_get_uri(view))) return refuse("not an editor window");
    if (std::strcmp(name, "vel-hand-over") == 0) {
        GUnixFDList* list = webkit_user_message_get_fd_list(message);
        if (!list || g_unix_fd_list_get_length(list) != 1) return refuse("one file expected");
        // The list returns a duplicate of the descriptor, which belongs to us and stays open when
        // the message is gone.
        OwnedFd fd(g_unix_fd_list_get(list, 0, nullptr));
        struct stat st {};
        // Pipes, sockets and devices are turned away, because the code that later reads the bytes
        // counts on a regular file with a known size.
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a file");
        // The page puts this id into "X-Vel-Hand" of its next command, where handle_command takes
        // the file out again.
        std::string id = w->handed->keep(std::move(fd));
        webkit_user_message_send_reply(message, webkit_user_message_new("vel-handed", g_variant_new_string(id.c_str())));
        return TRUE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    // The type is checked first, since reading a string out of a variant of another type is an
    // error in GLib.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return refuse("no id");
    HandedFiles::Kept kept = w->handed->take_any(g_variant_get_string(params, nullptr));
    if (kept.file) {
        // The new list takes over the descriptor and closes it, so ours is released first;
        // otherwise it would be closed twice.
        int raw = kept.file.release();
        GUnixFDList* list = g_unix_fd_list_new_from_array(&raw, 1);
        webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list("vel-taken", nullptr, list));
        g_object_unref(list);
        return TRUE;
    }
    if (!kept.composed) return refuse("no such answer");
    // A composed text: its texts as byte strings, its files in order.
    GVariantBuilder texts;
    // Byte strings instead of text, since a GVariant string cannot hold zero bytes or invalid
    // UTF-8.
    g_variant_builder_init(&texts, G_VARIANT_TYPE("aay"));
    for (const std::string& t : kept.composed->texts)
        g_variant_builder_add_value(&texts, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, t.data(), t.size(), 1));
    GUnixFDList* list = g_unix_fd_list_new();
    for (OwnedFd& f : kept.composed->files) {
        if (g_unix_fd_list_append(list, f.get(), nullptr) < 0) {  // appends a duplicate
            g_object_unref(list);
            // The builder is otherwise used up by the reply below; when leaving early it has to be
            // cleared by hand.
            g_variant_builder_clear(&texts);
            return refuse("cannot hand the media over");
        }
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list("vel-taken", g_variant_new("(aay)", &texts), list));
    g_object_unref(list);
    return TRUE;
}

// Handles the window operations: "close" asks the page first, "destroy" does not, and "message"
// shows a box whose answer is sent when the user picks a button.
void Shell::handle_shell_op(WebKitURISchemeRequest* req, Window& w, const std::string& op, const std::string& body) {
    if (!shell_ops_admitted(w.label)) {
        finish_text(req, 403, "window " + w.label + " may not use " + op);
        return;
    }
    if (op == "close") {
        // Answered before the close begins, because the window and its view may be gone
        // afterwards.
        finish_bytes(req, 200, "application/json", "null");
        request_close(w);
        return;
    }
    if (op == "destroy") {
        finish_bytes(req, 200, "application/json", "null");
        // The label is copied and the window looked up again later, as `w` may no longer exist by
        // then. Posting lets this request finish before its own view is destroyed.
        std::string label = w.label;
        post_to_main([this, label] { destroy_window(label); });
        return;
    }
    if (op != "message") {
        finish_text(req, 404, "unknown shell operation " + op);
        return;
    }
    nlohmann::json a = nlohmann::json::parse(body, nullptr, false);
    // Broken or unexpected input counts as an empty object, so the box still appears with its
    // defaults.
    if (!a.is_object()) a = nlohmann::json::object();
    // A key that is missing, not a string or empty gives the default.
    auto str = [&](const char* k, const char* dflt) {
        auto it = a.find(k);
        return it != a.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>()
                                                                                   : std::string(dflt);
    };
    std::string kind = str("kind", "info"), buttons = str("buttons", "ok");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    std::string ok = buttons == "yesno" ? "是" : str("okLabel", "确定");
    std::string cancel = buttons == "yesno" ? "否" : str("cancelLabel", "取消");
    // Other values, "ok" among them, give a single button. With buttons "okcancel" and okLabel
    // "保存" the box shows 取消 and 保存; with "yesno" the labels are fixed and the given ones are
    // ignored.
    bool two = buttons == "okcancel" || buttons == "yesno";

    // The text goes through "%s", so percent signs in it are shown and not read as format codes.
    GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(w.gtk), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                            GTK_BUTTONS_NONE, "%s", str("text", "").c_str());
    std::string title = str("title", "");
    gtk_window_set_title(GTK_WINDOW(dlg), title.empty() ? cfg_.main_title.c_str() : title.c_str());
    if (two) gtk_dialog_add_button(GTK_DIALOG(dlg), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dlg), ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);

    struct Pending {
        WebKitURISchemeRequest* req;
        std::string ok, cancel;
        bool two;
    };
    // Belongs to the response handler, which deletes it. The extra reference keeps the request
    // alive until the user has answered.
    auto* p = new Pending{req, ok, cancel, two};
    g_object_ref(req);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         // Closing the box any other way counts as its cancel (or its only button).
                         const std::string& chosen = response == GTK_RESPONSE_OK || !p->two ? p->ok : p->cancel;
                         // The page gets the label of the chosen button as a JSON string, so it
                         // has to compare with the labels it asked for, or with 是 and 否.
                         finish_bytes(p->req, 200, "application/json", nlohmann::json(chosen).dump());
                         g_object_unref(p->req);
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     p);
    // No nested loop here: the function returns while the box is open, and the handler above
    // answers the request.
    gtk_widget_show(dlg);
}

// Asks the page whether the window may close. If the script runs, nothing more happens here and
// the window stays until destroy_window is called, for instance by the page's "destroy" operation.
void Shell::request_close(Window& w) {
    std::string label = w.label;
    // The trailing "true" gives the script a plain value as its result, whatever the page's
    // function returns.
    webkit_web_view_evaluate_javascript(
        w.view, "window.__VEL_HOST__._closeRequested(); true", -1, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
            // The callback runs later, so it carries the label and not a Window reference. The
            // pair was made for this call and is deleted at its end.
            auto* ctx = static_cast<std::pair<Shell*, std::string>*>(data);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) g_object_unref(v);
            if (err) {
                // The page cannot answer (no script API, crashed): close anyway.
                g_error_free(err);
                ctx->first->destroy_window(ctx->second);
            }
            delete ctx;
        },
        new std::pair<Shell*, std::string>(this, label));
}

void Shell::destroy_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The flag tells on_delete not to ask the page again. The next line runs on_destroy, which
    // erases the map entry, so `it` must not be used after it.
    it->second->closing = true;
    gtk_widget_destroy(it->second->gtk);
}

gboolean Shell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vel-label"));
    auto it = shell->windows_.find(label ? label : "");
    // FALSE lets GTK destroy the window; that happens for a window no longer in the map or already
    // being closed by us.
    if (it == shell->windows_.end() || it->second->closing) return FALSE;
    shell->request_close(*it->second);
    return TRUE;  // the page decides
}

void Shell::on_destroy(GtkWidget* widget, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vel-label"));
    // Copied, because the label text belongs to the widget that is being destroyed.
    std::string gone = label ? label : "";
    shell->windows_.erase(gone);
    // The shadow windows only mirror the main window: they go with it.
    if (gone == shell->cfg_.main_label) {
        // The labels are collected first: each destroy_window erases an entry from the map, which
        // would break a loop running over it.
        std::vector<std::string> shadows;
        for (auto& [l, w] : shell->windows_) {
            if (ms_label_allowed(l)) shadows.push_back(l);
        }
        for (const auto& l : shadows) shell->destroy_window(l);
        if (shell->windows_.empty()) return;  // the last destroy quit the loop
    }
    if (shell->windows_.empty()) gtk_main_quit();
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    // Other decisions, such as those about responses, keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string target = uri ? uri : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // Only a navigation in place may stay inside. A request for a new window is never granted,
    // even for an address of the app.
    if (!new_window && (on_app_origin(uri) || target == "about:blank" || g_str_has_prefix(uri, "blob:vellora://app/"))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Nothing leaves the app origin inside our windows: web links go to the
    // system browser, everything else is refused.
    if (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "mailto:")) {
        static_cast<Shell*>(self)->launch_default_handler(target);
    }
    // Also reached after the system handler was started, so the link opens outside and the page
    // stays where it is.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

std::string Shell::launch_default_handler(const std::string& target) {
    std::string error;
    // Returns its error through the captured string, which works because both ways of calling it
    // below finish before the function returns.
    auto launch = [&] {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
            error = err ? std::string(err->message) : "cannot open " + target;
            if (err) g_error_free(err);
        }
    };
    // Called directly when already on the main thread, since waiting there for the main loop to do
    // the work would block for good.
    if (g_main_context_is_owner(g_main_context_default())) launch();
    else run_on_main(launch);
    return error;
}

// Shows one box and fills the outcome: a path, an error text, or neither when the user cancelled.
// The lambda uses local variables by reference, so run_on_main has to wait for it.
DialogOutcome Shell::file_dialog(GtkFileChooserAction action, const std::string& title, const std::string& name) {
    DialogOutcome out;
    run_on_main([&] {
        GtkWindow* parent = nullptr;
        auto it = windows_.find(cfg_.main_label);
        if (it != windows_.end()) parent = GTK_WINDOW(it->second->gtk);
        bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
        bool project = action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "取消", GTK_RESPONSE_CANCEL,
                                                     save ? "保存" : "选择", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
        if (project) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, "Vellora 工程");
            // Patterns are matched with regard to case, hence the two spellings.
            gtk_file_filter_add_pattern(filter, "*.velproj");
            gtk_file_filter_add_pattern(filter, "*.VELPROJ");
            gtk_file_chooser_add_filter(chooser, filter);
        }
        // Project files start in the projects folder, not wherever the
        // program was started.
        if (project) gtk_file_chooser_set_current_folder(chooser, projects_dir_path().c_str());
        if (save && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
        // Runs again only when the user declines to replace an existing file; the other paths
        // leave the loop.
        while (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
            // Null for a place without a local path, such as a network location. Its URI is handed
            // on instead when there is one.
            gchar* file = gtk_file_chooser_get_filename(chooser);
            if (!file) {
                gchar* uri = gtk_file_chooser_get_uri(chooser);
                if (uri) out.path = uri;
                else out.error = "所选位置不可用";
                g_free(uri);
                break;
            }
            std::string path = file;
            g_free(file);
            if (save) {
                // The save box neither adds the extension nor asks before
                // replacing a file: do both here.
                gchar* lower = g_ascii_strdown(path.c_str(), -1);
                // Compared in lower case, so "Demo.VELPROJ" stays as it is, while "demo" becomes
                // "demo.velproj" and "demo.txt" becomes "demo.txt.velproj".
                bool has_ext = g_str_has_suffix(lower, ".velproj");
                g_free(lower);
                if (!has_ext) path += ".velproj";
                // Asked after the extension was added, because that full name is the file that
                // would be replaced.
                if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
                    gchar* base = g_path_get_basename(path.c_str());
                    GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(dlg), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                            GTK_BUTTONS_NONE, "“%s”已存在，要替换它吗？", base);
                    g_free(base);
                    gtk_dialog_add_button(GTK_DIALOG(ask), "取消", GTK_RESPONSE_CANCEL);
                    gtk_dialog_add_button(GTK_DIALOG(ask), "替换", GTK_RESPONSE_ACCEPT);
                    int answer = gtk_dialog_run(GTK_DIALOG(ask));
                    gtk_widget_destroy(ask);
                    if (answer != GTK_RESPONSE_ACCEPT) continue;  // back to the save box
                }
            }
            out.path = path;
            break;
        }
        gtk_widget_destroy(dlg);
    });
    return out;
}

DialogOutcome Shell::pick_save_path(const std::string& default_name) {
    return file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "保存工程", default_name);
}

DialogOutcome Shell::pick_open_path() { return file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, "打开工程", ""); }

// A folder choice gets neither the project filter nor the projects folder as its start.
DialogOutcome Shell::pick_folder() {
    return file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择文件夹", "");
}


// ---- split-screen shadow windows ------------------------------------------------

namespace {

// Runs fn on the main thread (directly when already there) and waits.
void on_main(const std::function<void()>& fn) {
    if (g_main_context_is_owner(g_main_context_default())) fn();
    else run_on_main(fn);
}

}  // namespace

// A view that has not loaded anything yet is listed with an empty address.
std::vector<std::pair<std::string, std::string>> Shell::list() {
    std::vector<std::pair<std::string, std::string>> out;
    on_main([&] {
        for (auto& [label, w] : windows_) {
            const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
            out.emplace_back(label, uri ? uri : "");
        }
    });
    return out;
}

// Opens a shadow window and returns an empty string, or the reason why not. Label and role are
// checked before anything is created, so a refusal leaves no half-made window behind.
std::string Shell::build(const MsWindowRequest& req) {
    std::string error;
    on_main([&] {
        if (windows_.count(req.label)) {
            error = "a window with label `" + req.label + "` already exists";
            return;
        }
        std::string role = ms_role_of_label(req.label);
        if (role.empty()) {
            error = "不支持的分屏窗口标签：" + req.label;
            return;
        }
        auto size = [](double v, int fallback) {
            // Infinite, NaN and out-of-range values fall back: 799.6 becomes 800, while 0 or 20000
            // as a width gives 1040.
            return std::isfinite(v) && v >= 1 && v <= 16384 ? static_cast<int>(std::lround(v)) : fallback;
        };
        // The role travels in the address, so the page finds it whatever
        // the shell reports as its label.
        std::string url = std::string(kAppBase) + "index.html?ms=" + role;
        // Under a driver the shadow windows are part of its session too.
        WebKitWebView* view = open_window(req.label, url, req.title, size(req.width, 1040), size(req.height, 680),
                                          320, 220, automated_);
        // open_window returns the view only, so the GTK window is fetched from the map.
        auto it = windows_.find(req.label);
        if (!view || it == windows_.end()) {
            error = "无法创建分屏窗口";
            return;
        }
        // Moved only when both coordinates are usable; otherwise the window manager chooses.
        // Negative values are allowed, as a monitor to the left may have them.
        if (std::isfinite(req.x) && std::isfinite(req.y))
            gtk_window_move(GTK_WINDOW(it->second->gtk), static_cast<int>(std::lround(req.x)),
                            static_cast<int>(std::lround(req.y)));
        // The page's title becomes the window's (the watchdog stops early on
        // the split-screen title).
        g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer win) {
                             const char* t = webkit_web_view_get_title(v);
                             // An empty title, as during a load, is ignored, so the window keeps
                             // the one it has.
                             if (t && *t) gtk_window_set_title(GTK_WINDOW(win), t);
                         }),
                         it->second->gtk);
    });
    return error;
}

// Closes without asking the page, unlike the close button. The result is false when no window has
// that label.
std::optional<bool> Shell::close(const std::string& label, std::string&) {
    bool found = false;
    on_main([&] {
        if (!windows_.count(label)) return;
        found = true;
        destroy_window(label);
    });
    return found;
}

bool Shell::exists(const std::string& label) {
    bool found = false;
    on_main([&] { found = windows_.count(label) > 0; });
    return found;
}

// An unknown label is ignored.
void Shell::focus(const std::string& label) {
    on_main([&] {
        auto it = windows_.find(label);
        if (it != windows_.end()) gtk_window_present(GTK_WINDOW(it->second->gtk));
    });
}

std::string Shell::geometry(const std::string& label) {
    std::string out = "window not found";
    on_main([&] {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        GtkWindow* win = GTK_WINDOW(it->second->gtk);
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(win, &x, &y);
        gtk_window_get_size(win, &w, &h);
        int scale = gtk_widget_get_scale_factor(it->second->gtk);
        // GTK counts in logical pixels, so the values are multiplied by the scale factor: position
        // 100,50 and size 800x600 at scale 2 give "pos=(200,100) size=(1600,1200)".
        out = "pos=(" + std::to_string(x * scale) + "," + std::to_string(y * scale) + ") size=(" +
              std::to_string(w * scale) + "," + std::to_string(h * scale) + ")";
    });
    return out;
}

// When it returns false, `title` and `url` are left as the caller passed them.
bool Shell::title_and_url(const std::string& label, std::string& title, std::string& url) {
    bool found = false;
    on_main([&] {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        found = true;
        const char* t = gtk_window_get_title(GTK_WINDOW(it->second->gtk));
        const char* u = webkit_web_view_get_uri(it->second->view);
        title = t ? t : "";
        url = u ? u : "";
    });
    return found;
}

void Shell::navigate(const std::string& label, const std::string& url) {
    on_main([&] {
        auto it = windows_.find(label);
        // An address outside the app's origin is dropped without a message, just like an unknown
        // label.
        if (it != windows_.end() && ms_on_app_origin(url, kOrigin)) webkit_web_view_load_uri(it->second->view, url.c_str());
    });
}

}  // namespace vel
