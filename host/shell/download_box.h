// Downloads the page starts, in the desktop host: a GTK save box proposes
// the file's name in the download folder; the file is written to a
// temporary file beside the chosen one and renamed over it when complete;
// the page hears how each one ended (host API `onDownloadEnded`).
#pragma once

#include <webkit2/webkit2.h>

namespace vel {

void install_download_handling(WebKitWebContext* ctx);

}  // namespace vel
