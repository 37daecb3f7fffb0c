// Loaded by WebKit into the editor's web process. Gives the pages of the
// app origin `window.__velHand` (the host's script API takes it away from
// the page at once and uses it for large byte runs):
//   over(bytes, cb)  writes a Uint8Array into a sealed memory file, hands it
//                    to the host and calls cb(null, id), or cb(error text);
//   take(id, cb[, scratch])
//                    takes the answer the host keeps under id and calls
//                    cb(null, bytes, length), or cb(error text): the answer
//                    is read into `scratch` (a Uint8Array) when that is long
//                    enough, else into a new Uint8Array of its length. An
//                    answer the host composed (texts, and stored media as
//                    files) is put together here, each medium as its base64.
// The bytes never pass the engine's resource loader.
#include "base64.h"

#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_app_base;

// A pending call: the page it came from, the page's callback and, for a
// take, the array the page offers to read the answer into.
struct Pending {
    guint64 page_id;
    JSCValue* callback;
    JSCValue* scratch = nullptr;
};

void call_back(JSCValue* callback, JSCValue* error, JSCValue* value) {
    JSCValue* r = jsc_value_function_call(callback, JSC_TYPE_VALUE, error, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (r) g_object_unref(r);
}

void fail(Pending* p, const std::string& why) {
    JSCContext* ctx = jsc_value_get_context(p->callback);
    JSCValue* error = jsc_value_new_string(ctx, why.c_str());
    JSCValue* none = jsc_value_new_null(ctx);
    call_back(p->callback, error, none);
    g_object_unref(error);
    g_object_unref(none);
}

void finish(Pending* p) {
    g_object_unref(p->callback);
    if (p->scratch) g_object_unref(p->scratch);
    delete p;
}

// The reply to a message, or null with the reason in `why`.
WebKitUserMessage* reply_of(GObject* source, GAsyncResult* result, std::string& why) {
    GError* err = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
    if (!reply) {
        why = err ? err->message : "no reply";
        if (err) g_error_free(err);
        return nullptr;
    }
    if (std::strcmp(webkit_user_message_get_name(reply), "vel-refused") == 0) {
        GVariant* v = webkit_user_message_get_parameters(reply);
        why = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "refused";
        g_object_unref(reply);
        return nullptr;
    }
    return reply;
}

bool send(Pending* p, WebKitUserMessage* message, GAsyncReadyCallback done) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, p->page_id);
    if (!page) {
        g_object_unref(g_object_ref_sink(message));
        return false;
    }
    webkit_web_page_send_message_to_view(page, message, nullptr, done, p);
    return true;
}

void on_handed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    std::string why;
    WebKitUserMessage* reply = reply_of(source, result, why);
    GVariant* v = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        fail(p, why.empty() ? "no id" : why);
    } else {
        JSCContext* ctx = jsc_value_get_context(p->callback);
        JSCValue* none = jsc_value_new_null(ctx);
        JSCValue* id = jsc_value_new_string(ctx, g_variant_get_string(v, nullptr));
        call_back(p->callback, none, id);
        g_object_unref(none);
        g_object_unref(id);
    }
    if (reply) g_object_unref(reply);
    finish(p);
}

// Fills data[0, n) from the start of a file.
bool read_exactly(int fd, guint8* data, size_t n, off_t from = 0) {
    size_t at = 0;
    while (at < n) {
        ssize_t got = pread(fd, data + at, n - at, from + static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += static_cast<size_t>(got);
    }
    return true;
}

// Whether a file has nothing past `size` (it did not grow while read).
bool ends_at(int fd, uint64_t size) {
    char more = 0;
    return pread(fd, &more, 1, static_cast<off_t>(size)) == 0;
}

// Writes the base64 of a file of `size` bytes to `out`, a slice at a time.
bool encode_file(int fd, uint64_t size, guint8* out) {
    static std::vector<unsigned char> slice(3 << 18);  // a multiple of three
    for (uint64_t at = 0; at < size; at += slice.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(slice.size(), size - at));
        if (!read_exactly(fd, slice.data(), n, static_cast<off_t>(at))) return false;
        vel::base64_encode_to(reinterpret_cast<char*>(out), slice.data(), n);
        out += vel::base64_length(n);
    }
    return ends_at(fd, size);
}

// A taken answer: one file to read as it is, or a composed text (texts, and
// between each two the base64 of a file).
struct Taken {
    std::vector<int> fds;
    std::vector<uint64_t> sizes;
    GVariant* texts = nullptr;  // aay, or null for a plain file
    size_t total = 0;
    ~Taken() {
        for (int fd : fds) close(fd);
        if (texts) g_variant_unref(texts);
    }
};

// Reads the shape of a reply: "" or why it cannot be taken.
std::string shape_of(WebKitUserMessage* reply, Taken& t) {
    GUnixFDList* list = webkit_user_message_get_fd_list(reply);
    const int n = list ? g_unix_fd_list_get_length(list) : 0;
    for (int i = 0; i < n; ++i) {
        int fd = g_unix_fd_list_get(list, i, nullptr);
        if (fd < 0) return "no answer file";
        t.fds.push_back(fd);
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "no answer file";
        t.sizes.push_back(static_cast<uint64_t>(st.st_size));
    }
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(aay)"))) {
        t.texts = g_variant_get_child_value(params, 0);
        if (g_variant_n_children(t.texts) != t.fds.size() + 1) return "a composed answer out of shape";
        for (size_t i = 0; i < t.fds.size() + 1; ++i) {
            GVariant* text = g_variant_get_child_value(t.texts, i);
            t.total += g_variant_get_size(text);
            g_variant_unref(text);
        }
        for (uint64_t size : t.sizes) t.total += vel::base64_length(size);
        return {};
    }
    if (t.fds.size() != 1) return "no answer file";
    t.total = t.sizes[0];
    return {};
}

// Fills data[0, t.total) with the answer.
bool fill(const Taken& t, guint8* data) {
    if (!t.texts) return read_exactly(t.fds[0], data, t.total) && ends_at(t.fds[0], t.total);
    for (size_t i = 0; i <= t.fds.size(); ++i) {
        GVariant* text = g_variant_get_child_value(t.texts, i);
        gsize n = 0;
        const void* bytes = g_variant_get_fixed_array(text, &n, 1);
        if (n) std::memcpy(data, bytes, n);
        data += n;
        g_variant_unref(text);
        if (i == t.fds.size()) break;
        if (!encode_file(t.fds[i], t.sizes[i], data)) return false;
        data += vel::base64_length(t.sizes[i]);
    }
    return true;
}

void on_taken(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    std::string why;
    WebKitUserMessage* reply = reply_of(source, result, why);
    Taken t;
    if (reply) why = shape_of(reply, t);
    else if (why.empty()) why = "no answer file";
    if (!why.empty()) {
        fail(p, why);
    } else {
        JSCContext* ctx = jsc_value_get_context(p->callback);
        const gsize size = t.total;
        JSCValue* bytes = nullptr;
        gsize n = 0;
        guint8* out = nullptr;
        // A scratch array the page reuses saves making (and the system
        // zeroing) tens of megabytes for each answer.
        if (p->scratch && jsc_value_is_typed_array(p->scratch) &&
            jsc_value_typed_array_get_type(p->scratch) == JSC_TYPED_ARRAY_UINT8) {
            out = static_cast<guint8*>(jsc_value_typed_array_get_data(p->scratch, &n));
            if (out && n >= size) bytes = static_cast<JSCValue*>(g_object_ref(p->scratch));
        }
        if (!bytes) {
            JSCValue* ctor = jsc_context_get_value(ctx, "Uint8Array");
            bytes = jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
            g_object_unref(ctor);
            out = bytes && jsc_value_is_typed_array(bytes)
                      ? static_cast<guint8*>(jsc_value_typed_array_get_data(bytes, &n))
                      : nullptr;
        }
        const bool ok = (out != nullptr || size == 0) && n >= size && fill(t, out);
        jsc_context_clear_exception(ctx);
        if (!ok) {
            fail(p, "cannot read the answer");
        } else {
            JSCValue* none = jsc_value_new_null(ctx);
            JSCValue* length = jsc_value_new_number(ctx, static_cast<double>(size));
            JSCValue* r = jsc_value_function_call(p->callback, JSC_TYPE_VALUE, none, JSC_TYPE_VALUE, bytes,
                                                  JSC_TYPE_VALUE, length, G_TYPE_NONE);
            if (r) g_object_unref(r);
            g_object_unref(length);
            g_object_unref(none);
        }
        if (bytes) g_object_unref(bytes);
    }
    if (reply) g_object_unref(reply);
    finish(p);
}

bool is_function(JSCValue* v) { return v && jsc_value_is_function(v); }

// Bytes on their way into a memory file. The array is held (and so kept
// alive) until they are written; the page does not touch an array it
// handed over.
struct Over {
    Pending* p;
    JSCValue* bytes;
    const guint8* data;
    gsize n;
    int fd = -1;
    int error = 0;
};

// Off the page's thread: tens of megabytes take tens of milliseconds to
// write, which the page spends on the next medium instead.
void write_over(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* o = static_cast<Over*>(data);
    o->fd = memfd_create("vel-hand", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    bool ok = o->fd >= 0;
    size_t at = 0;
    while (ok && at < o->n) {
        // A megabyte at a time: one large write runs several times slower.
        ssize_t put = write(o->fd, o->data + at, std::min<size_t>(o->n - at, size_t(1) << 20));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else at += static_cast<size_t>(put);
    }
    ok = ok && fcntl(o->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (!ok) {
        o->error = errno ? errno : EIO;
        if (o->fd >= 0) close(o->fd);
        o->fd = -1;
    }
    g_task_return_boolean(task, ok);
}

// Back on the page's thread: the file goes to the host.
void over_written(GObject*, GAsyncResult* result, gpointer) {
    auto* o = static_cast<Over*>(g_task_get_task_data(G_TASK(result)));
    Pending* p = o->p;
    g_object_unref(o->bytes);
    if (o->fd < 0) {
        fail(p, std::string("cannot hand the bytes over: ") + std::strerror(o->error));
        finish(p);
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&o->fd, 1);  // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list("vel-hand-over", nullptr, list);
    g_object_unref(list);
    if (!send(p, message, on_handed)) {
        fail(p, "the page is gone");
        finish(p);
    }
}

void js_over(JSCValue* bytes, JSCValue* callback, gpointer page_id) {
    JSCContext* ctx = jsc_value_get_context(bytes);
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 ||
        !is_function(callback)) {
        jsc_context_throw(ctx, "__velHand.over(Uint8Array, callback)");
        return;
    }
    auto* o = new Over{new Pending{GPOINTER_TO_SIZE(page_id), static_cast<JSCValue*>(g_object_ref(callback))},
                       static_cast<JSCValue*>(g_object_ref(bytes)), nullptr, 0};
    o->data = static_cast<const guint8*>(jsc_value_typed_array_get_data(bytes, &o->n));
    GTask* task = g_task_new(nullptr, nullptr, over_written, nullptr);
    g_task_set_task_data(task, o, [](gpointer d) { delete static_cast<Over*>(d); });
    g_task_run_in_thread(task, write_over);
    g_object_unref(task);
}

void js_take(JSCValue* id, JSCValue* callback, JSCValue* scratch, gpointer page_id) {
    JSCContext* ctx = jsc_value_get_context(id);
    if (!jsc_value_is_string(id) || !is_function(callback)) {
        jsc_context_throw(ctx, "__velHand.take(id, callback[, scratch])");
        return;
    }
    auto* p = new Pending{GPOINTER_TO_SIZE(page_id), static_cast<JSCValue*>(g_object_ref(callback))};
    if (scratch && jsc_value_is_typed_array(scratch)) p->scratch = static_cast<JSCValue*>(g_object_ref(scratch));
    char* text = jsc_value_to_string(id);
    WebKitUserMessage* message = webkit_user_message_new("vel-take", g_variant_new_string(text));
    g_free(text);
    if (!send(p, message, on_taken)) {
        fail(p, "the page is gone");
        finish(p);
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || g_app_base.empty() || !g_str_has_prefix(uri, g_app_base.c_str())) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    gpointer page_id = GSIZE_TO_POINTER(webkit_web_page_get_id(page));
    JSCValue* hand = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* over = jsc_value_new_function(ctx, "over", G_CALLBACK(js_over), page_id, nullptr, G_TYPE_NONE, 2,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* take = jsc_value_new_function(ctx, "take", G_CALLBACK(js_take), page_id, nullptr, G_TYPE_NONE, 3,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_value_object_set_property(hand, "over", over);
    jsc_value_object_set_property(hand, "take", take);
    jsc_value_object_define_property_data(jsc_context_get_global_object(ctx), "__velHand",
                                          static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), hand);
    g_object_unref(over);
    g_object_unref(take);
    g_object_unref(hand);
    g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              GVariant* user_data) {
    g_extension = extension;
    if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE_STRING))
        g_app_base = g_variant_get_string(user_data, nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
