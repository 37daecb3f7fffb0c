/*
 * Works out the folder and file name proposed for a download and builds the JSON text that reports
 * how it ended.
 */
#include "downloads.h"

#include "json_text.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace vel {

std::string downloads_folder(const char* xdg_download, const std::string& home) {
    if (xdg_download && *xdg_download) return xdg_download;
    return home;
}

// Both slash kinds count as separators, and leading dots go too: "a/b\..notes.txt " becomes
// "notes.txt".
std::string download_file_name(const std::string& suggested) {
    std::string name = suggested;
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::string out;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        out.push_back(c);
    }
    while (!out.empty() && (out.front() == ' ' || out.front() == '.')) out.erase(out.begin());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) out = "download";
    return to_valid_utf8(out);
}

std::string download_report(const std::string& name, bool ok, const std::string& path, bool cancelled,
                            const std::string& error) {
    // Texts are made valid UTF-8 first because dump() throws on broken sequences.
    nlohmann::json j = {{"name", to_valid_utf8(name)}, {"ok", ok}};
    if (ok) j["path"] = to_valid_utf8(path);
    else {
        j["cancelled"] = cancelled;
        j["error"] = to_valid_utf8(error);
    }
    std::string text = j.dump();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += "\\u003c";
        else out.push_back(c);
    }
    return out;
}

}  // namespace vel
