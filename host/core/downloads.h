// Downloads the page starts (exports, version snapshots, journal packages):
// where they are proposed and how a finished one becomes the user's file.
// The GTK side (the save box, WebKit's download signals) is in the shell.
#pragma once

#include <string>

namespace vel {

// The folder downloads are proposed in: the XDG download folder, else the
// home folder.
std::string downloads_folder(const char* xdg_download, const std::string& home);

// The file name to propose for a download: the last segment of the name the
// page gave, without control characters; "download" when nothing is left.
std::string download_file_name(const std::string& suggested);

// What the page is told when a download ended: {name, ok, path} or
// {name, ok:false, cancelled, error}, as JSON text (every "<" escaped).
std::string download_report(const std::string& name, bool ok, const std::string& path, bool cancelled,
                            const std::string& error);

}  // namespace vel
