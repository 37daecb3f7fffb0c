// Update checks: the local update folder and the update API request.
//
// The addresses are installation settings. An editor built from this
// repository has none compiled in, so it makes no network request until
// "update.json" in the per-user data folder names them:
//
//   { "api": "https://updates.example.org/api/vellora/update",
//     "server": "https://updates.example.org/api/vellora/",
//     "localDir": "/srv/vellora-releases" }
//
// The environment variable DOVUVED_URIZAZ_IZO overrides "localDir".
#pragma once

#include "result.h"

#include <cstddef>
#include <string>

namespace vel {

struct UpdateSettings {
    std::string api;        // update API address ('' = not configured)
    std::string server;     // update server base address ('' = not configured)
    std::string local_dir;  // default local update folder ('' = none)
};

inline constexpr const char* kUpdateSettingsFile = "update.json";
inline constexpr const char* kLocalUpdateEnv = "DOVUVED_URIZAZ_IZO";

// Reads the settings file text; anything unreadable or of the wrong type
// counts as not configured.
UpdateSettings parse_update_settings(const std::string& text);
// The settings of this user (the file in the per-user data folder).
UpdateSettings load_update_settings();

// {found, version, build, folder, exe}: the newest release folder
// ("Vellora Editor R<n>…") in the update folder. Never fails.
Json check_local_update(const UpdateSettings& cfg);

struct ApiFetchLimits {
    long connect_timeout_s = 5;
    long total_timeout_s = 30;
    size_t max_body = 4u << 20;
};

// {ok, status, body} or {ok:false, error}. Only the configured address is
// fetched, over https (plain http only to 127.0.0.1); redirects may not
// leave its host. Never fails as a command.
Json check_api_update(const std::string& url, const UpdateSettings& cfg, const ApiFetchLimits& limits = {});

// The body as UTF-8: a byte-order mark decides, else the Content-Type's
// charset, else UTF-8; malformed sequences become U+FFFD.
std::string decode_body(const std::string& bytes, const std::string& content_type);

}  // namespace vel
