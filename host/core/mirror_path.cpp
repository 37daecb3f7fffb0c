/*
 * Turns path text from the page into names fit to join below a folder, working on the text alone
 * without looking at the disk. clean_rel_parts does the filtering and splitting, and
 * clean_rel_path joins its result again. clean_sub_name is separate: it yields one name, so it
 * deletes slashes instead of splitting at them.
 */
#include "mirror_path.h"

namespace vel {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::vector<std::string> clean_rel_parts(std::string_view rel) {
    std::string t;
    t.reserve(rel.size());
    for (char c : rel) {
        switch (c) {
            case ':': case '"': case '*': case '<': case '>': case '?': case '|': break;
            case '\\': t.push_back('/'); break;
            default: t.push_back(c);
        }
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // With <= the piece after the last slash is handled too; setting start to slash + 1 then
    // passes t.size() and ends the loop.
    while (start <= t.size()) {
        size_t slash = t.find('/', start);
        if (slash == std::string::npos) slash = t.size();
        std::string_view p = trim(std::string_view(t).substr(start, slash - start));
        if (!p.empty() && p != "." && p != "..") parts.emplace_back(p);
        start = slash + 1;
    }
    return parts;
}

std::string clean_rel_path(std::string_view rel) {
    std::string out;
    for (const auto& p : clean_rel_parts(rel)) {
        if (!out.empty()) out.push_back('/');
        out += p;
    }
    return out;
}

std::string clean_sub_name(std::string_view sub) {
    std::string t;
    t.reserve(sub.size());
    for (char c : sub) {
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': break;
            default: t.push_back(c);
        }
    }
    std::string out;
    out.reserve(t.size());
    // One pass is enough: a dot is kept only when no dot follows it, so the output cannot contain
    // a new "..". "a..b" gives "ab".
    for (size_t i = 0; i < t.size();) {
        if (t.compare(i, 2, "..") == 0) {
            i += 2;
            continue;
        }
        out.push_back(t[i++]);
    }
    return out;
}

}  // namespace vel
