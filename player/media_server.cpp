/*
 * Serves files of one folder over HTTP on a loopback port, from a thread with its own GLib main
 * context. start() blocks until that thread listens or has failed, and only then are the address
 * strings ready for the caller. Each request must name the right host and carry the token in its
 * path; the answer is then streamed from an open file in pieces, driven by libsoup's signal that
 * the last piece was written. stop() ends the loop from inside its own context and joins the
 * thread before the shared objects are freed.
 */
#include "media_server.h"

#include "player_core.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace vel::player {
namespace {

// The largest piece of a file read at once; a connection holds one at most.
constexpr uint64_t kPiece = 64 * 1024;

// Turns 16 random bytes into 32 lowercase hex digits, so the token can stand in a URL path without
// escaping. getrandom may be interrupted or return fewer bytes than asked, hence the loop.
std::string random_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No kernel randomness: GLib's generator, seeded from the clock and
        // the process, is still unknown to other programs.
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What is left to send of one file answer.
struct Sending {
    int fd = -1;
    uint64_t next = 0;  // the next byte's offset
    uint64_t left = 0;
    ~Sending() {
        if (fd >= 0) ::close(fd);
    }
};

// SOUP_MEMORY_COPY makes libsoup keep its own copy, so text need not outlive the call.
void plain(SoupServerMessage* msg, guint status, const char* text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
}

// Adds the next piece of the file to the answer. A file that shrank under
// the answer ends the connection: the promised length cannot be kept.
void send_piece(SoupServerMessage* msg, Sending* s) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (s->left == 0) {
        soup_message_body_complete(body);
        return;
    }
    // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the call after that finds
    // nothing left and completes the body.
    size_t want = static_cast<size_t>(std::min(s->left, kPiece));
    auto* buf = static_cast<char*>(g_malloc(want));
    size_t got = 0;
    while (got < want) {
        // pread takes the offset from s, so the descriptor's own file position plays no part.
        ssize_t n = ::pread(s->fd, buf + got, want - got, static_cast<off_t>(s->next + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) {
        g_free(buf);
        if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
        s->left = 0;
        soup_message_body_complete(body);
        return;
    }
    // Counts what was really read, not what was wanted: a short read is still sent, and the next
    // call goes on from there.
    s->next += got;
    s->left -= got;
    // The body takes over buf and releases it with g_free, which is why it came from g_malloc and
    // is not freed here.
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), got);
}

}  // namespace

// The state shared by the caller's thread and the server thread. There is no lock: the server
// thread writes the address strings before it fulfils the promise, and start() returns only after
// that. The handlers run on the server thread and only read them.
struct MediaServer::Impl {
    std::string root, token, origin, base;
    std::string host;  // "127.0.0.1:<port>", what requests must be addressed to
    std::thread thread;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;

    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        static_cast<Impl*>(data)->answer(msg, path ? path : "");
    }

    void answer(SoupServerMessage* msg, const char* path) {
        SoupMessageHeaders* asked = soup_server_message_get_request_headers(msg);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        // Set before the first return, so that refusals carry these headers too.
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");

        const char* to = soup_message_headers_get_one(asked, "Host");
        std::optional<std::string> rel;
        // The path is looked at only when the Host header matches exactly, port included. A wrong
        // host and a wrong path get the same 404, so the answer does not tell which one failed.
        if (to && host == to) rel = media_request_file(path, token);
        if (!rel) return plain(msg, SOUP_STATUS_NOT_FOUND, "404 not found");
        const char* method = soup_server_message_get_method(msg);
        // libsoup interns method names, so comparing pointers is enough.
        bool head = method == SOUP_METHOD_HEAD;
        if (!head && method != SOUP_METHOD_GET) {
            soup_message_headers_replace(headers, "Allow", "GET, HEAD");
            return plain(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "405 method not allowed");
        }

        GameFile file = open_game_file(root, *rel);
        if (file.status == 403) return plain(msg, SOUP_STATUS_FORBIDDEN, "403 forbidden");
        if (file.status != 200) return plain(msg, SOUP_STATUS_NOT_FOUND, "404 not found");
        // From here on the descriptor has an owner, and the early returns below (416, HEAD, empty
        // file) close it.
        auto sending = std::make_unique<Sending>();
        sending->fd = file.fd;

        // The answer differs with the Origin header, and Vary tells caches so. This comes before
        // the range is judged, so a 416 has the same cross-origin headers.
        soup_message_headers_replace(headers, "Vary", "Origin");
        const char* from = soup_message_headers_get_one(asked, "Origin");
        if (from && std::strcmp(from, kPageOrigin) == 0)
            soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kPageOrigin);

        const char* range = soup_message_headers_get_one(asked, "Range");
        // Both ends are inclusive. An empty file has no last byte, and size - 1 would wrap, so it
        // gets {0, 0} and the length is forced to 0 further down.
        ByteRange part{0, file.size ? file.size - 1 : 0};
        guint status = SOUP_STATUS_OK;
        switch (parse_byte_range(range ? range : "", file.size, part)) {
            case RangeAsk::Whole: part = {0, file.size ? file.size - 1 : 0}; break;
            case RangeAsk::Part: status = SOUP_STATUS_PARTIAL_CONTENT; break;
            case RangeAsk::Unsatisfiable:
                soup_message_headers_replace(headers, "Content-Range",
                                             ("bytes */" + std::to_string(file.size)).c_str());
                return plain(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, "416 range not satisfiable");
        }
        // Bytes 200 to 499 of a 1000-byte file give a length of 300 and the header "bytes
        // 200-499/1000".
        uint64_t length = file.size ? part.last - part.first + 1 : 0;
        soup_server_message_set_status(msg, status, nullptr);
        soup_message_headers_replace(headers, "Content-Type", game_content_type(*rel));
        soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
        if (status == SOUP_STATUS_PARTIAL_CONTENT)
            soup_message_headers_set_content_range(headers, static_cast<goffset>(part.first),
                                                   static_cast<goffset>(part.last),
                                                   static_cast<goffset>(file.size));
        soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
        // HEAD still announces the full length, but no body follows.
        if (head || length == 0) return;

        // The body goes out a piece at a time: each piece is read when the
        // one before it has been written, and dropped once it is.
        sending->next = part.first;
        sending->left = length;
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        // Without this libsoup would keep the written pieces, and a large video would pile up in
        // memory.
        soup_message_body_set_accumulate(body, FALSE);
        Sending* s = sending.release();
        // The message now owns s and deletes it when it is itself destroyed, also when the client
        // leaves halfway. The signal handler below can therefore use s for as long as the message
        // lives.
        g_object_set_data_full(G_OBJECT(msg), "vel-sending", s, [](gpointer p) { delete static_cast<Sending*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                             send_piece(m, static_cast<Sending*>(p));
                         }),
                         s);
        // The signal fires only after a piece has been written, so the first one has to be added
        // by hand.
        send_piece(msg, s);
    }
};

MediaServer::MediaServer() : impl_(std::make_unique<Impl>()) {}

// The thread uses impl_ through a plain pointer and must be joined before impl_ goes; destroying a
// joinable std::thread would also end the program.
MediaServer::~MediaServer() { stop(); }

std::string MediaServer::start(const std::string& root) {
    if (impl_->thread.joinable()) return "the media server is already running";
    impl_->root = root;
    impl_->token = random_token();
    std::promise<std::string> ready;
    std::future<std::string> started = ready.get_future();
    Impl* impl = impl_.get();
    // Created on the caller's thread, so that stop() has a context and a loop to work with however
    // early it is called.
    impl_->ctx = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->ctx, FALSE);
    impl_->thread = std::thread([impl, &ready] {
        GMainContext* ctx = impl->ctx;
        // The server attaches its sockets to the thread's default context. Without this they would
        // land on the global one, which belongs to the main thread's loop.
        g_main_context_push_thread_default(ctx);
        SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &Impl::handle, impl, nullptr);
        GError* err = nullptr;
        std::string error;
        // Port 0 lets the system choose a free port, which is read back from the server's URI
        // below.
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
            error = std::string("cannot listen on 127.0.0.1: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
        } else {
            GSList* uris = soup_server_get_uris(server);
            int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            if (port <= 0) {
                error = "the media server has no port";
            } else {
                impl->host = "127.0.0.1:" + std::to_string(port);
                impl->origin = "http://" + impl->host;
                impl->base = impl->origin + "/" + impl->token + "/";
            }
        }
        bool listening = error.empty();
        ready.set_value(error);  // `ready` is gone after this
        if (listening) g_main_loop_run(impl->loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        // Answers cut short let go of their files here.
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx);
    });
    // Waiting here also keeps the promise alive while the thread, which holds it by reference,
    // still needs it.
    std::string error = started.get();
    // After a failed listen the thread ends by itself; stop() joins it and frees the loop and
    // context, so start() can be tried again.
    if (!error.empty()) stop();
    return error;
}

// May be called repeatedly: a second call finds no thread to join and null pointers. The join must
// come before the unrefs, because the thread uses both objects until it ends.
void MediaServer::stop() {
    if (impl_->thread.joinable()) {
        // Queued on the server's own context, so that a stop right after the
        // start is not lost before its loop runs.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            impl_->loop, nullptr);
        g_source_attach(quit, impl_->ctx);
        g_source_unref(quit);
        impl_->thread.join();
    }
    if (impl_->loop) g_main_loop_unref(impl_->loop);
    if (impl_->ctx) g_main_context_unref(impl_->ctx);
    impl_->loop = nullptr;
    impl_->ctx = nullptr;
    impl_->origin.clear();
    impl_->base.clear();
}

// Empty before a successful start and after a stop. The reference points at the live string, so a
// caller who needs the value beyond stop() must copy it.
const std::string& MediaServer::origin() const { return impl_->origin; }
const std::string& MediaServer::base() const { return impl_->base; }
const std::string& MediaServer::token() const { return impl_->token; }

}  // namespace vel::player
