// Loaded by WebKit into the editor's web process. Gives the pages of the
// app origin `window.__velHand` (the host's script API takes it away from
// the page at once and uses it for large byte runs):
//   over(bytes, cb)  writes a Uint8Array into a sealed memory file, hands it
//                    to the host and calls cb(null, id), or cb(error text);
//   take(id, cb)     takes the answer the host keeps under id and calls
//                    cb(null, Uint8Array), or cb(error text).
// The bytes never pass the engine's resource loader.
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

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_app_base;

// A pending call: the page it came from and the page's callback.
struct Pending {
    guint64 page_id;
    JSCValue* callback;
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

void on_taken(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    std::string why;
    WebKitUserMessage* reply = reply_of(source, result, why);
    GUnixFDList* list = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
    int fd = list && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(p, why.empty() ? "no answer file" : why);
    } else {
        JSCContext* ctx = jsc_value_get_context(p->callback);
        JSCValue* ctor = jsc_context_get_value(ctx, "Uint8Array");
        JSCValue* bytes = jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(st.st_size), G_TYPE_NONE);
        g_object_unref(ctor);
        gsize n = 0;
        guint8* data = bytes && jsc_value_is_typed_array(bytes)
                           ? static_cast<guint8*>(jsc_value_typed_array_get_data(bytes, &n))
                           : nullptr;
        bool ok = data != nullptr && n == static_cast<gsize>(st.st_size);
        size_t at = 0;
        while (ok && at < n) {
            ssize_t got = pread(fd, data + at, n - at, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ok = false;
            else at += static_cast<size_t>(got);
        }
        jsc_context_clear_exception(ctx);
        if (!ok) {
            fail(p, "cannot read the answer");
        } else {
            JSCValue* none = jsc_value_new_null(ctx);
            call_back(p->callback, none, bytes);
            g_object_unref(none);
        }
        if (bytes) g_object_unref(bytes);
    }
    if (fd >= 0) close(fd);
    if (reply) g_object_unref(reply);
    finish(p);
}

bool is_function(JSCValue* v) { return v && jsc_value_is_function(v); }

void js_over(JSCValue* bytes, JSCValue* callback, gpointer page_id) {
    JSCContext* ctx = jsc_value_get_context(bytes);
    if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 ||
        !is_function(callback)) {
        jsc_context_throw(ctx, "__velHand.over(Uint8Array, callback)");
        return;
    }
    auto* p = new Pending{GPOINTER_TO_SIZE(page_id), static_cast<JSCValue*>(g_object_ref(callback))};
    gsize n = 0;
    const auto* data = static_cast<const guint8*>(jsc_value_typed_array_get_data(bytes, &n));
    int fd = memfd_create("vel-hand", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    bool ok = fd >= 0;
    size_t at = 0;
    while (ok && at < n) {
        // A megabyte at a time: one large write runs several times slower.
        ssize_t put = write(fd, data + at, std::min<size_t>(n - at, size_t(1) << 20));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else at += static_cast<size_t>(put);
    }
    ok = ok && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (!ok) {
        if (fd >= 0) close(fd);
        fail(p, std::string("cannot hand the bytes over: ") + std::strerror(errno));
        finish(p);
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list("vel-hand-over", nullptr, list);
    g_object_unref(list);
    if (!send(p, message, on_handed)) {
        fail(p, "the page is gone");
        finish(p);
    }
}

void js_take(JSCValue* id, JSCValue* callback, gpointer page_id) {
    JSCContext* ctx = jsc_value_get_context(id);
    if (!jsc_value_is_string(id) || !is_function(callback)) {
        jsc_context_throw(ctx, "__velHand.take(id, callback)");
        return;
    }
    auto* p = new Pending{GPOINTER_TO_SIZE(page_id), static_cast<JSCValue*>(g_object_ref(callback))};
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
    JSCValue* take = jsc_value_new_function(ctx, "take", G_CALLBACK(js_take), page_id, nullptr, G_TYPE_NONE, 2,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE);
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
