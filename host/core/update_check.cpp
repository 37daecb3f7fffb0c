/*
 * Looks for a newer release in two independent ways and answers both as JSON objects instead of
 * throwing or failing. The local way lists a folder, reads a release number out of each folder
 * name and keeps the highest. The network way requests the one configured address, follows
 * redirects by hand so that each new address can be checked first, collects the body up to a limit
 * and turns it into UTF-8. Both take their settings from the same small struct, where an empty
 * string means not configured.
 */
#include "update_check.h"

#include "paths.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace vel {
namespace {

// Changes only A to Z and keeps the length, so an offset found in the lowered copy also fits the
// original text.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The length is passed along, so a zero byte inside the string makes it invalid rather than ending
// the check early.
bool valid_text(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::string lossy(const std::string& s) {
    if (valid_text(s)) return s;
    gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(v);
    g_free(v);
    return out;
}

// Names of a folder's entries, sorted by bytes; false when it cannot be listed.
bool list_names(const std::string& dir, std::vector<std::string>& out) {
    GError* err = nullptr;
    GDir* d = g_dir_open(dir.c_str(), 0, &err);
    if (!d) {
        g_clear_error(&err);
        return false;
    }
    while (const char* n = g_dir_read_name(d)) out.emplace_back(n);
    g_dir_close(d);
    // The folder is read in no fixed order; sorting makes later "first match" choices repeatable.
    // It is not numeric: a name with "R10" sorts before one with "R9", so releases are compared by
    // number instead.
    std::sort(out.begin(), out.end());
    return true;
}

// The release number after "vellora editor r" in a folder name, 0 when the
// marker, its digits or a 32-bit value are missing.
uint32_t release_number(const std::string& name) {
    static constexpr std::string_view kMarker = "vellora editor r";
    std::string low = lower_ascii(name);
    size_t at = low.find(kMarker);
    if (at == std::string::npos) return 0;
    // The marker may stand anywhere in the name. For "Vellora Editor R12 beta" the digits start 16
    // bytes after it, and n goes 1, 12 before the blank ends the loop.
    size_t i = at + kMarker.size();
    uint64_t n = 0;
    size_t digits = 0;
    while (i < low.size() && low[i] >= '0' && low[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(low[i] - '0');
        // Tested after each digit, so the 64-bit sum itself can never overflow however long the
        // run of digits is. 4294967295 is still accepted, 4294967296 gives 0.
        if (n > UINT32_MAX) return 0;
        ++i;
        ++digits;
    }
    return digits ? static_cast<uint32_t>(n) : 0;
}

// The release's program: the first regular executable file by name (never a
// link, so nothing outside the release folder is offered).
std::string release_program(const std::string& folder) {
    std::vector<std::string> names;
    if (!list_names(folder, names)) return "";
    for (const auto& n : names) {
        std::string full = folder + "/" + n;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        // One execute bit of owner, group or others is enough, so a text file without such a bit
        // is passed over even when it sorts first.
        if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) continue;
        return lossy(full);
    }
    return "";
}

Json not_found() { return Json{{"found", false}, {"version", 0}, {"build", 0}, {"folder", ""}, {"exe", ""}}; }

Json fetch_error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

struct UrlParts {
    std::string scheme, host, port;
};

// Splits an address into the parts the redirect check compares. On failure `out` may be partly
// filled, so callers look at the result first.
bool split_url(const std::string& url, UrlParts& out) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
        char* v = nullptr;
        if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v) {
            into = v;
            curl_free(v);
            return true;
        }
        return false;
    };
    ok = ok && get(CURLUPART_SCHEME, out.scheme, 0) && get(CURLUPART_HOST, out.host, 0) &&
         get(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
    curl_url_cleanup(u);
    out.scheme = lower_ascii(out.scheme);
    out.host = lower_ascii(out.host);
    return ok;
}

// https anywhere; plain http only to this machine's loopback address.
bool allowed_scheme(const UrlParts& p) {
    // The host is compared as literal text: plain http to "localhost" is refused even where it
    // resolves to 127.0.0.1.
    return p.scheme == "https" || (p.scheme == "http" && p.host == "127.0.0.1");
}

// libcurl's global setup has to come before its other use and should run once, so concurrent
// checks wait here for the first one to finish.
void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the two curl callbacks share with the request loop. Each request gets a new one, so bytes
// of a redirect answer do not end up in the final body.
struct Transfer {
    std::string body;
    size_t cap = 0;
    bool over_cap = false;
    bool head_done = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->head_done = true;
    // A body of exactly `cap` bytes still passes. Returning less than was offered makes curl stop
    // with a write error, and `over_cap` lets the caller tell this case from a real failure.
    if (t->body.size() + len > t->cap) {
        t->over_cap = true;
        return 0;  // stops the transfer
    }
    t->body.append(data, len);
    return len;
}

size_t on_header(char*, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->head_done = true;
    return size * n;
}

// Converts from `charset` to UTF-8, replacing what cannot be converted by
// U+FFFD; false when the charset is unknown.
bool convert_lossy(const std::string& bytes, const char* charset, size_t unit, std::string& out) {
    GIConv cd = g_iconv_open("UTF-8", charset);
    // Leaves before `out` is touched, so the caller can still fall back to the raw bytes.
    if (cd == reinterpret_cast<GIConv>(-1)) return false;
    std::string in = bytes;
    gchar* ip = in.data();
    gsize left = in.size();
    std::vector<char> buf(4096);
    while (left > 0) {
        gchar* op = buf.data();
        gsize room = buf.size();
        gsize r = g_iconv(cd, &ip, &left, &op, &room);
        // Whatever was converted is taken over before the error is looked at, because iconv
        // reports a full buffer or a bad sequence only after it has written the good characters
        // before it.
        out.append(buf.data(), buf.size() - room);
        if (r == static_cast<gsize>(-1)) {
            if (errno == E2BIG) continue;
            // An illegal or cut-off sequence: one replacement character, then
            // on past one code unit.
            out += "\xEF\xBF\xBD";
            // The skip is at least one byte while input is left, so the loop ends. Bytes 41 00 41
            // as UTF-16LE give "A", then the single last byte gives one U+FFFD and is skipped as
            // min(2, 1) = 1.
            size_t skip = std::min<size_t>(unit, left);
            ip += skip;
            left -= skip;
            // Puts the converter back into its initial state, so the broken sequence does not
            // affect what follows.
            g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    g_iconv_close(cd);
    return true;
}

std::string charset_of(const std::string& content_type) {
    std::string low = lower_ascii(content_type);
    size_t at = low.find("charset=");
    if (at == std::string::npos) return "";
    // The key is found in the lowered copy but the value is cut from the original, 8 being the
    // length of "charset=". Quotes are dropped: `text/html; charset="GBK"; x=1` gives GBK.
    std::string v = content_type.substr(at + 8);
    size_t end = v.find_first_of(";, \t");
    if (end != std::string::npos) v = v.substr(0, end);
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    v.erase(std::remove(v.begin(), v.end(), '\''), v.end());
    return v;
}

}  // namespace

UpdateSettings parse_update_settings(const std::string& text) {
    UpdateSettings s;
    // Parsing without exceptions yields a discarded value for broken text. That is no object, so
    // the empty defaults are returned.
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return s;
    auto take = [&](const char* key, std::string& into) {
        auto it = j.find(key);
        // Each key stands alone: one of the wrong type stays empty and the others are still taken.
        if (it != j.end() && it->is_string()) into = it->get<std::string>();
    };
    take("api", s.api);
    take("server", s.server);
    take("localDir", s.local_dir);
    return s;
}

UpdateSettings load_update_settings() {
    std::ifstream in(user_data_dir() + "/" + kUpdateSettingsFile, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse_update_settings(ss.str());
}

Json check_local_update(const UpdateSettings& cfg) {
    std::string dir = cfg.local_dir;
    // The variable wins even when it is set but empty, which leaves no folder and so switches the
    // local check off. A value that is not UTF-8 is ignored and the configured folder stays.
    if (const char* env = std::getenv(kLocalUpdateEnv); env && valid_text(env)) dir = env;
    if (dir.empty()) return not_found();
    std::vector<std::string> names;
    if (!list_names(dir, names)) return not_found();
    uint32_t best = 0;
    std::string best_folder;
    for (const auto& n : names) {
        if (!valid_text(n)) continue;
        std::string full = dir + "/" + n;
        if (!g_file_test(full.c_str(), G_FILE_TEST_IS_DIR)) continue;  // links followed
        uint32_t r = release_number(n);
        // Strictly greater, so among folders with the same number the first by byte order stays,
        // and names without a number, which give 0, are never chosen.
        if (r > best) {
            best = r;
            best_folder = full;
        }
    }
    if (!best) return not_found();
    return Json{{"found", true}, {"version", best}, {"build", best}, {"folder", lossy(best_folder)},
                {"exe", release_program(best_folder)}};
}

// The mark itself is cut off before converting. The UTF-16 branches return at once because their
// output is already UTF-8; the other branches still pass through `lossy`. An unknown charset is
// treated like UTF-8.
std::string decode_body(const std::string& bytes, const std::string& content_type) {
    auto starts = [&](std::string_view bom) { return bytes.compare(0, bom.size(), bom) == 0; };
    std::string out;
    if (starts("\xEF\xBB\xBF")) {
        out = bytes.substr(3);
    } else if (starts("\xFF\xFE")) {
        convert_lossy(bytes.substr(2), "UTF-16LE", 2, out);
        return out;
    } else if (starts("\xFE\xFF")) {
        convert_lossy(bytes.substr(2), "UTF-16BE", 2, out);
        return out;
    } else {
        std::string cs = lower_ascii(charset_of(content_type));
        if (cs.empty() || cs == "utf-8" || cs == "utf8" || !convert_lossy(bytes, cs.c_str(), 1, out)) out = bytes;
    }
    return lossy(out);
}

Json check_api_update(const std::string& url, const UpdateSettings& cfg, const ApiFetchLimits& limits) {
    // Has to come before the comparison below: with nothing configured, an empty `url` would equal
    // the empty setting.
    if (cfg.api.empty()) return fetch_error("尚未配置更新地址，不会发出任何请求");
    if (url != cfg.api) return fetch_error("只允许请求已配置的更新地址");
    curl_once();
    UrlParts target;
    if (!split_url(url, target) || !allowed_scheme(target)) return fetch_error("更新地址必须是 https 地址");

    CURL* h = curl_easy_init();
    if (!h) return fetch_error("HTTP 请求失败: 无法创建 HTTP 客户端");
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string current = url;
    Json result;
    // One round per request. Redirects are followed on rounds 0 to 4 and refused on round 5, so at
    // most six requests are sent.
    for (int hop = 0;; ++hop) {
        Transfer t;
        t.cap = limits.max_body;
        // Clears the options but keeps open connections for the next round. They must be set again
        // each time, since the callbacks' data pointer refers to this round's `t`.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_timeout_s);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // curl fills the buffer only for some errors, so a text left from an earlier round must
        // not be taken for this one.
        errbuf[0] = 0;
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK) {
            std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
            // The size limit is asked first, because curl sees it as a plain write error. After
            // that, a status plus a header line means the answer had begun, which separates a
            // broken body from a failed request.
            if (t.over_cap)
                result = fetch_error("读取响应体失败: 响应超过 " + std::to_string(limits.max_body >> 20) + " MB 上限");
            else if (status > 0 && t.head_done)
                result = fetch_error("读取响应体失败: " + why);
            else
                result = fetch_error("HTTP 请求失败: " + why);
            break;
        }
        char* location = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location) {
            UrlParts next;
            // Compared with the first address, not the previous one, so a chain cannot move away
            // step by step. Once started over https it may not drop to http.
            if (!split_url(location, next) || next.host != target.host || next.port != target.port ||
                !allowed_scheme(next) || (target.scheme == "https" && next.scheme != "https")) {
                result = fetch_error("HTTP 请求失败: 更新服务器重定向到其他主机，已拒绝");
                break;
            }
            if (hop >= 5) {
                result = fetch_error("HTTP 请求失败: 重定向次数过多");
                break;
            }
            // The address belongs to the curl handle, so it is copied before the next round resets
            // that handle.
            current = location;
            continue;
        }
        char* ctype = nullptr;
        curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype);
        // `ok` says that an answer arrived, not that the server was content: a 404 also lands
        // here, with its status and body.
        result = Json{{"ok", true}, {"status", status}, {"body", decode_body(t.body, ctype ? ctype : "")}};
        break;
    }
    curl_easy_cleanup(h);
    return result;
}

}  // namespace vel
