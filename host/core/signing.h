// Signing exported games. No key ships with the editor: an author who saved
// an author profile gets a self-signed code-signing certificate of their own
// (RSA 3072, SHA-256, three years), kept in a private folder of the per-user
// data, and the exported player program gets a detached CMS signature beside
// it ("<program>.sig", DER). Everything runs in-process through libcrypto:
// no shell, no scripts, nothing secret on a command line.
#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The author and organisation texts as the certificate takes them: the
// characters " ' ` \ | , CR LF removed, white space trimmed, the first 40
// characters kept; nullopt when nothing is left (or no value was given).
std::optional<std::string> sanitize_sign_text(const std::optional<std::string>& v);

inline constexpr const char* kDefaultSignOrg = "Independent Developer";

// "CN=<author>, O=<org or Independent Developer>, OU=Made with Vellora Visual Editor, C=CN"
std::string author_subject(const std::string& author, const std::optional<std::string>& org);

// Judges what a signing run reported. `out` holds status lines: the first
// line whose text, after leading white space, starts with "STATUS=" counts.
// Exactly "STATUS=Valid" (trimmed) is success ("signed"); anything else is
// the error `prefix` + that line trimmed (empty without one) + " " + the
// trimmed `err` when that is not empty.
CmdResult judge_sign_output(std::string_view out, std::string_view err, std::string_view prefix);

// The private folder of the author certificates:
// <per-user data>/signing (mode 0700, created when missing).
std::string signing_dir();

// sign_exported_exe {path, author, org} → "signed", or an error text.
// `key_dir` is the private folder (signing_dir() in the host).
CmdResult sign_exported_exe(const std::string& path, const std::optional<std::string>& author,
                            const std::optional<std::string>& org, const std::string& key_dir);

}  // namespace vel
