// Test transport: serves the embedded page and runs the real command
// dispatcher over HTTP on 127.0.0.1. Every request lives under a per-run
// token path and every command must also carry the token as a header.
// Prints the page's full address as its first line; stops on SIGTERM.
//
// Native dialogs and the system's link handler cannot run here; their
// answers are scripted through /<token>/__test/answers and what the page
// asked of them is listed at /<token>/__test/events. With /<token>/__test/hold
// set to true, a path dialog stays open until an answer is scripted (or the
// hold is released), like a dialog the user has not answered yet.
#include "assets.h"
#include "command_runner.h"
#include "host_api.h"
#include "update_check.h"
#include "host_env.h"
#include "main_thread.h"
#include "ms_bridge.h"
#include "ms_windows.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <memory>
#include <mutex>

namespace vel {
namespace {

using nlohmann::json;

// Stands in for the desktop on both interfaces: each dialog or window request that matters to a
// test is noted by record(), then answered from the scripted queue or from the window set.
// record() takes mu_ itself and the mutex is not recursive, so a method here must call it before
// taking its own lock, or the thread blocks on itself.
class TestEnv final : public HostEnv, public MsWindows {
public:
    std::string launch_default_handler(const std::string& target) override {
        record({{"kind", "open_external"}, {"target", target}});
        return "";
    }
    DialogOutcome pick_save_path(const std::string& default_name) override {
        record({{"kind", "pick_save_path"}, {"defaultName", default_name}});
        return next_path();
    }
    DialogOutcome pick_open_path() override {
        record({{"kind", "pick_open_path"}});
        return next_path();
    }
    DialogOutcome pick_folder() override {
        record({{"kind", "pick_folder"}});
        return next_path();
    }
    MsBridge& bridge() override { return bridge_; }
    MsWindows* windows() override { return this; }

    // Split-screen windows cannot be drawn here: they are kept as a list (a
    // test opens the shadow page itself in another tab, and can make a
    // window vanish through /__test/ms_gone).
    std::vector<std::pair<std::string, std::string>> list() override {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& l : ms_windows_) out.emplace_back(l, "vellora://app/index.html");
        return out;
    }
    std::string build(const MsWindowRequest& r) override {
        record({{"kind", "ms_open_window"}, {"label", r.label}, {"x", r.x}, {"y", r.y}, {"width", r.width},
                {"height", r.height}, {"title", r.title}});
        std::lock_guard<std::mutex> lock(mu_);
        // insert() reports false for a label already in the set, so a duplicate gets the error
        // text and the existing entry stays as it was.
        if (!ms_windows_.insert(r.label).second) return "a window with label `" + r.label + "` already exists";
        return "";
    }
    // The optional is filled either way: true when the label was listed and is now gone, false
    // when it was not there. The error text is left untouched.
    std::optional<bool> close(const std::string& label, std::string&) override {
        record({{"kind", "ms_close_window"}, {"label", label}});
        std::lock_guard<std::mutex> lock(mu_);
        return ms_windows_.erase(label) > 0;
    }
    bool exists(const std::string& label) override {
        std::lock_guard<std::mutex> lock(mu_);
        return ms_windows_.count(label) > 0;
    }
    void focus(const std::string&) override {}
    std::string geometry(const std::string&) override { return "pos=(0,0) size=(0,0)"; }
    bool title_and_url(const std::string& label, std::string& title, std::string& url) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!ms_windows_.count(label)) return false;
        title = "🪟 分屏镜像";  // the watchdog stops at once
        url = "vellora://app/index.html";
        return true;
    }
    void navigate(const std::string&, const std::string&) override {}
    std::string app_origin() override { return "vellora://app"; }
    void ms_gone(const std::string& label) {
        std::lock_guard<std::mutex> lock(mu_);
        ms_windows_.erase(label);
    }

    // A message box answers the next scripted label, else its cancel label
    // (its only label when it has one button).
    std::string message_answer(const json& args) {
        record({{"kind", "message"}, {"args", args}});
        std::lock_guard<std::mutex> lock(mu_);
        if (!answers_.empty()) {
            // The front answer is used up whatever its type, but only a string is returned;
            // anything else falls through to the default label. With [null, "x"] queued, the first
            // box gets its default and the second gets "x". Unlike the path dialogs this ignores
            // the hold: it runs inside the request handler on the main loop, where waiting would
            // also block the request that scripts the answer.
            json a = answers_.front();
            answers_.pop_front();
            if (a.is_string()) return a.get<std::string>();
        }
        // Reads a text option; a key that is missing, not a string or empty gives the default.
        // {"buttons": "okcancel", "cancelLabel": "Stay"} therefore answers "Stay", and the same
        // without cancelLabel answers "取消".
        auto s = [&](const char* k, const char* d) {
            return args.contains(k) && args[k].is_string() && !args[k].get<std::string>().empty()
                       ? args[k].get<std::string>() : std::string(d);
        };
        std::string buttons = s("buttons", "ok");
        if (buttons == "yesno") return "否";
        if (buttons == "okcancel") return s("cancelLabel", "取消");
        return s("okLabel", "确定");
    }

    // Appends to the one queue that path dialogs and message boxes share, so answers must be
    // scripted in the order the page will ask. All waiters are woken, but each rechecks its
    // condition under the lock: while the hold is on, a dialog that finds the queue empty again
    // goes back to waiting.
    void push_answers(const json& list) {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& a : list) answers_.push_back(a);
        cv_.notify_all();
    }
    // Switching the hold off also wakes dialogs already waiting; with nothing queued they return
    // the same outcome as a scripted null.
    void set_hold(bool on) {
        std::lock_guard<std::mutex> lock(mu_);
        hold_ = on;
        cv_.notify_all();
    }
    void record(json ev) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(std::move(ev));
    }
    // Hands out a copy made under the lock, so the caller can serialize it while command threads
    // go on recording. Reading does not clear the list; it grows for the whole run.
    json events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }

private:
    // A scripted path answer: a string is the chosen path, null a cancel,
    // {"error": "..."} a failure.
    DialogOutcome next_path() {
        // A unique_lock is needed because the wait releases the mutex while it sleeps; otherwise
        // push_answers() and set_hold() could not get in to end the wait.
        std::unique_lock<std::mutex> lock(mu_);
        // A held dialog gives up after a minute so that a broken test ends.
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !hold_ || !answers_.empty(); });
        DialogOutcome out;
        // Reached with an empty queue when no hold is set or when the wait timed out. The
        // untouched outcome is the same one a null answer gives.
        if (answers_.empty()) return out;
        json a = answers_.front();
        answers_.pop_front();
        if (a.is_string()) out.path = a.get<std::string>();
        else if (a.is_object() && a.contains("error")) out.error = a["error"].get<std::string>();
        return out;
    }

    // Guards hold_, answers_, events_ and ms_windows_, which are reached both from commands and
    // from the main loop. bridge_ is handed out by reference without it.
    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_ = false;
    std::deque<json> answers_;
    json events_ = json::array();
    std::set<std::string> ms_windows_;
    MsBridge bridge_;
};

// With VEL_TRACE set, each command prints how long its request took to
// arrive and to run (for the benchmarks).
bool g_trace = false;

// State shared by all requests; it lives in main() and reaches handle() as user data. The runner
// is built on env and declared after it, so it is also destroyed first.
struct Server {
    std::string token;
    std::string prefix;  // "/<token>/"
    std::string base;    // "http://127.0.0.1:<port>/<token>/"
    TestEnv env;
    std::unique_ptr<CommandRunner> runner;
};

// Fills in the whole answer but does not send it, so a caller may still change headers until the
// handler returns or the message is unpaused. The body moves to a heap string that the GBytes
// points into and deletes with its last reference, which avoids copying large answers.
void respond(SoupServerMessage* msg, int status, const char* type, std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Content-Type", type);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    // One request per connection: the server closes each connection once it
    // has answered. Kept alive, a connection the client dropped stayed open
    // on this side (CLOSE-WAIT), one descriptor per connection for good.
    soup_message_headers_replace(h, "Connection", "close");
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

std::string request_body(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* flat = soup_message_body_flatten(body);
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(flat, &n));
    // The length comes from n, not from a terminator, so binary bodies with zero bytes arrive
    // whole. An empty body may have a null data pointer, hence the fallback.
    std::string out(data ? data : "", n);
    g_bytes_unref(flat);
    return out;
}

// The page with the script API put first in its head, before its own scripts.
std::string page_with_api(const Server& s, std::string html) {
    const UpdateSettings upd = load_update_settings();
    std::string script = "<script>" + host_api_script(s.base, s.token, "main", upd.api, upd.server) + "</script>";
    auto head = html.find("<head>");
    if (head == std::string::npos) return script + html;
    // 6 is the length of "<head>": in "<html><head>x" the tag is found at 6 and the script goes in
    // at 12, just before the x. A head tag with attributes does not match, and the script then
    // goes before the whole page.
    html.insert(head + 6, script);
    return html;
}

// Runs on the main loop for each request. The path prefix is checked first, then GET and HEAD are
// served from the assets, and everything below that is a POST that needs the token header as well.
// Commands are answered later; the other routes answer before returning.
void handle(SoupServer*, SoupServerMessage* msg, const char* path_c, GHashTable*, gpointer data) {
    auto* s = static_cast<Server*>(data);
    std::string path = path_c ? path_c : "";
    if (path.compare(0, s->prefix.size(), s->prefix) != 0) {
        respond(msg, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    // The prefix ends in a slash, which is put back here: with prefix "/ab/", "/ab/__cmd/x"
    // becomes "/__cmd/x". "/ab" without the final slash has already failed the prefix test.
    std::string rel = "/" + path.substr(s->prefix.size());
    std::string method = soup_server_message_get_method(msg);

    if (method == "GET" || method == "HEAD") {
        if (rel == "/") rel = "/index.html";
        const EmbeddedAsset* asset = find_embedded_asset(rel);
        auto bytes = asset ? asset_bytes(*asset) : std::nullopt;
        if (!bytes) {
            respond(msg, 404, "text/plain; charset=utf-8", "not found");
            return;
        }
        // Only these two pages get the script API, which carries the base address and token that
        // later POSTs need; other assets go out unchanged.
        if (rel == "/index.html" || rel == "/vellora-editor.html") *bytes = page_with_api(*s, std::move(*bytes));
        respond(msg, 200, content_type_for(rel), std::move(*bytes));
        return;
    }
    if (method != "POST") {
        respond(msg, 405, "text/plain; charset=utf-8", "method not allowed");
        return;
    }
    const char* tok = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Vel-Token");
    if (!tok || s->token != tok) {
        respond(msg, 403, "text/plain; charset=utf-8", "forbidden");
        return;
    }
    if (rel.rfind("/__cmd/", 0) == 0) {
        // 7 is the length of "/__cmd/". A remainder of "a%20b" becomes "a b"; an invalid escape
        // gives null, which is passed on as an empty command name.
        gchar* name = g_uri_unescape_string(rel.c_str() + 7, nullptr);
        std::string cmd = name ? name : "";
        g_free(name);
        // The handler returns before the command has finished: pausing keeps libsoup from sending
        // an unfinished answer, and the extra reference keeps the message alive until the posted
        // task below drops it.
        soup_server_message_pause(msg);
        g_object_ref(msg);
        const char* frame = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Vel-Frame");
        gint64 received = g_get_monotonic_time();
        std::string body = request_body(msg);
        // Taken before the body is moved into submit(), since the trace line still needs it
        // afterwards.
        size_t body_size = body.size();
        s->runner->submit(cmd, std::move(body), frame ? frame : "", [msg, cmd, received, body_size](CmdResult r) {
            // receive_ms runs from the request-started stamp to this handler, or is -1 without a
            // stamp; run_ms runs from there to the result and leaves out encoding. Stamps of
            // 1000000 and 1002500 microseconds give receive_ms=2.5.
            if (g_trace) {
                auto* started = static_cast<gint64*>(g_object_get_data(G_OBJECT(msg), "vel-started"));
                std::fprintf(stderr, "[trace] %s body=%zu receive_ms=%.1f run_ms=%.1f\n", cmd.c_str(), body_size,
                             started ? (received - *started) / 1000.0 : -1.0,
                             (g_get_monotonic_time() - received) / 1000.0);
            }
            WireAnswer a = encode_answer(std::move(r));
            // The message is filled in and resumed on the main thread, where libsoup works on it.
            // The lambda is mutable so that the body can be moved out of its captured answer.
            post_to_main([msg, a = std::move(a)]() mutable {
                respond(msg, a.status, a.content_type, std::move(a.body));
                auto* headers = soup_server_message_get_response_headers(msg);
                if (a.raw_text) soup_message_headers_replace(headers, "X-Vel-Answer", "text");
                if (a.raw_bytes) {
                    soup_message_headers_replace(headers, "X-Vel-Answer", "bytes");
                    soup_message_headers_replace(headers, "X-Vel-Type", a.bytes_type.c_str());
                }
                // The headers above must be set by now, since unpausing lets the answer go out.
                // The reference is dropped last because the unpause still uses the message.
                soup_server_message_unpause(msg);
                g_object_unref(msg);
            });
        });
        return;
    }
    if (rel == "/__shell/message") {
        // With exceptions off, malformed JSON yields a discarded value, which is not an object;
        // the box then answers as if no options were given.
        json args = json::parse(request_body(msg), nullptr, false);
        if (!args.is_object()) args = json::object();
        respond(msg, 200, "application/json", json(s->env.message_answer(args)).dump());
        return;
    }
    if (rel == "/__shell/close" || rel == "/__shell/destroy") {
        // 9 is the length of "/__shell/", so the event kind is "close" or "destroy". Nothing is
        // closed; the request is only recorded.
        s->env.record({{"kind", rel.substr(9)}});
        respond(msg, 200, "application/json", "null");
        return;
    }
    if (rel == "/__test/answers") {
        json list = json::parse(request_body(msg), nullptr, false);
        if (!list.is_array()) {
            respond(msg, 400, "text/plain; charset=utf-8", "answers must be a JSON list");
            return;
        }
        s->env.push_answers(list);
        respond(msg, 200, "application/json", "null");
        return;
    }
    if (rel == "/__test/ms_gone") {
        // The body is the bare label, not JSON. An unknown label changes nothing, and no event is
        // recorded, unlike a close asked for by a command.
        s->env.ms_gone(request_body(msg));
        respond(msg, 200, "application/json", "null");
        return;
    }
    if (rel == "/__test/hold") {
        json on = json::parse(request_body(msg), nullptr, false);
        // Only a JSON true sets the hold; any other body, malformed ones included, releases it.
        s->env.set_hold(on.is_boolean() && on.get<bool>());
        respond(msg, 200, "application/json", "null");
        return;
    }
    if (rel == "/__test/events") {
        respond(msg, 200, "application/json", s->env.events().dump());
        return;
    }
    respond(msg, 404, "text/plain; charset=utf-8", "not found");
}

}  // namespace
}  // namespace vel

int main() {
    using namespace vel;
    Server s;
    s.token = make_token();
    s.prefix = "/" + s.token + "/";
    s.runner = std::make_unique<CommandRunner>(s.env);

    SoupServer* server = soup_server_new("server-header", "vellora-test-server", nullptr);
    soup_server_add_handler(server, nullptr, &handle, &s, nullptr);
    g_trace = g_getenv("VEL_TRACE") != nullptr;
    if (g_trace) {
        g_signal_connect(server, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* m, gpointer) {
                             // The stamp belongs to the message and is deleted along with it.
                             g_object_set_data_full(G_OBJECT(m), "vel-started", new gint64(g_get_monotonic_time()),
                                                    [](gpointer p) { delete static_cast<gint64*>(p); });
                         }),
                         nullptr);
    }
    GError* err = nullptr;
    // Port 0 lets the system pick a free port, which is why the real one is read back from the
    // server's addresses below. The base address is set before the loop runs, so no request is
    // handled without it.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        std::fprintf(stderr, "vellora-test-server: cannot listen: %s\n", err ? err->message : "?");
        return 1;
    }
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    s.base = "http://127.0.0.1:" + std::to_string(port) + s.prefix;
    std::printf("%sindex.html\n", s.base.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a parent process waiting for
    // the address would not see it.
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GLib calls this from the main loop rather than inside the signal handler, so it may use
    // ordinary GLib calls.
    auto quit = +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    // The runner goes after the server, so no new request can reach it, and while env, which it
    // was built on, still exists.
    s.runner.reset();
    g_main_loop_unref(loop);
    return 0;
}
