/*
 * Builds script text by filling the @@ markers of a template, and supplies the window label check
 * and the random token. Values pass through js_quoted_body before replace_all inserts them, so
 * they can stand inside single-quoted JS strings without ending them.
 */
#include "host_api.h"

#include "command_lanes.h"

#include <glib.h>

#include <string_view>
#include <sys/random.h>

namespace vel {

extern const char* const kHostApiTemplate;  // generated from host_api.js

namespace {

void replace_all(std::string& s, std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a value that contains its own marker is not
    // expanded again and the loop ends.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Escapes a value for a single-quoted JS string.
std::string js_quoted_body(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            // Keeps a value from spelling out "</script>", which would end an inline script
            // element early.
            case '<': out += "\\x3c"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string host_api_script(const std::string& base, const std::string& token, const std::string& label,
                            const std::string& update_api, const std::string& update_server) {
    std::string s = kHostApiTemplate;
    replace_all(s, "@@BASE@@", js_quoted_body(base));
    replace_all(s, "@@TOKEN@@", js_quoted_body(token));
    replace_all(s, "@@LABEL@@", js_quoted_body(label));
    replace_all(s, "@@UPDATE_API@@", js_quoted_body(update_api));
    replace_all(s, "@@UPDATE_SERVER@@", js_quoted_body(update_server));
    std::string slow;
    // Joins the names with commas and no spaces; an empty list gives an empty string.
    for (const auto& n : slow_lane_commands()) slow += (slow.empty() ? "" : ",") + n;
    replace_all(s, "@@SLOW@@", js_quoted_body(slow));
    return s;
}

bool shell_ops_admitted(const std::string& label) {
    if (label == "main") return true;
    static constexpr std::string_view kPrefix = "vel_ms_";
    return label.size() >= kPrefix.size() && label.compare(0, kPrefix.size(), kPrefix) == 0;
}

std::string make_token() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop fills the rest. g_error aborts the
    // process, so no token is made from a partly filled buffer.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) g_error("no system randomness for the command token");
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        // High half first: 0xA7 becomes "a7", and 16 bytes give 32 characters.
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

}  // namespace vel
