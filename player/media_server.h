// The files of the game folder over HTTP on 127.0.0.1, for WebKit's media
// backend: it plays http(s), file, data and blob addresses but nothing on the
// game scheme. Audio and video are read from their files as the media
// loader asks for them (their length, byte ranges), a piece at a time, so no
// file is ever held whole in memory.
//
// Only what the game's own media need is answered: GET and HEAD of regular
// files below the game folder, under a path that starts with a token drawn
// for each run, asked of the very address the server listens on. Anything
// else is refused (404; 403 for a link that leads out of the folder; 405 for
// other methods); there are no folder listings. Files answer the game page's
// origin for CORS, so media routed into Web Audio or drawn on a canvas are
// not cut off as foreign.
#pragma once

#include <memory>
#include <string>

namespace vel::player {

class MediaServer {
public:
    MediaServer();
    ~MediaServer();  // stops it
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Starts serving the folder `root` on 127.0.0.1 at a port the system
    // picks, on a thread of its own. Gives an error text, empty on success.
    std::string start(const std::string& root);
    // Stops listening and ends every answer on the way.
    void stop();

    // "http://127.0.0.1:<port>" once started.
    const std::string& origin() const;
    // "<origin>/<token>/", the address of the game folder.
    const std::string& base() const;
    const std::string& token() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vel::player
