/*
 * Tests finding updates in a local folder and fetching update details over HTTP. The local tests
 * build release folders in a temporary folder and point an environment variable at it through
 * EnvGuard. The HTTP tests start LoopbackServer, whose accept thread hands each connection to a
 * thread of its own, and the answer comes back as one Json object that carries success or failure
 * inside. A path named with hold() before the request stays unanswered until release(), which lets
 * a test look at other commands while a check is pending.
 */
#include "command_runner.h"
#include "dispatcher.h"
#include "paths.h"
#include "host_api.h"
#include "test_env.h"
#include "update_check.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace vel {
namespace {

// ---- the local update folder ----

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name into the array, so it must not be a pointer to a literal.
        char tmpl[] = "/tmp/vel-upd-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path make_dir(const std::string& rel) const {
        fs::create_directories(path / rel);
        return path / rel;
    }
    void make_file(const std::string& rel, bool executable) const {
        std::ofstream(path / rel) << "x";
        chmod((path / rel).c_str(), executable ? 0755 : 0644);
    }
};

// Sets the variable for one scope, or clears it when given null. The end of the scope clears it
// rather than bringing back an earlier value, so after an inner guard ends the outer value is
// gone.
struct EnvGuard {
    EnvGuard(const char* value) {
        if (value) setenv(kLocalUpdateEnv, value, 1);
        else unsetenv(kLocalUpdateEnv);
    }
    ~EnvGuard() { unsetenv(kLocalUpdateEnv); }
};

TEST(LocalUpdate, NewestReleaseFolderWinsAndOddNamesAreIgnored) {
    struct Case {
        std::vector<std::string> folders;
        uint32_t want;  // 0 = nothing found
    };
    // The prefix is matched without regard to case and the digits after R are read up to the first
    // other character: r268-beta gives 268 and R031 gives 31. A number beyond 4294967295 or equal
    // to 0 drops the folder instead of being clipped.
    const Case cases[] = {
        {{"Vellora Editor R270", "vellora editor r268-beta"}, 270},
        {{"vellora editor r268-beta"}, 268},
        {{"Vellora Editor R", "Vellora Editor Rxyz"}, 0},          // no digits
        {{"Vellora Editor R99999999999"}, 0},                         // eleven nines: beyond 32 bits
        {{"Vellora Editor R0"}, 0},                                   // a release number is at least 1
        {{"Vellora Editor R4294967295", "Vellora Editor R12"}, 4294967295u},
        {{"Other R900", "VELLORA EDITOR R031"}, 31},
        {{}, 0},
    };
    for (const auto& c : cases) {
        TempDir d;
        for (const auto& f : c.folders) d.make_dir(f);
        d.make_file("Vellora Editor R999", true);  // a file, not a release folder
        SCOPED_TRACE(c.folders.empty() ? "(empty)" : c.folders[0]);
        EnvGuard env(d.path.c_str());
        Json r = check_local_update(UpdateSettings{});
        if (!c.want) {
            EXPECT_EQ(r, (Json{{"found", false}, {"version", 0}, {"build", 0}, {"folder", ""}, {"exe", ""}}));
            continue;
        }
        EXPECT_EQ(r["found"], true);
        EXPECT_EQ(r["version"], c.want);
        EXPECT_EQ(r["build"], c.want);
        EXPECT_EQ(fs::path(r["folder"].get<std::string>()).parent_path(), d.path);
    }
}

TEST(LocalUpdate, ProgramIsTheFirstRegularExecutableByName) {
    TempDir d;
    fs::path rel = d.make_dir("Vellora Editor R300");
    d.make_file("Vellora Editor R300/README.txt", false);
    d.make_dir("Vellora Editor R300/a-folder");
    // By name the link, README.txt and a-folder come before the program, and each lacks one
    // condition: the link is no regular file, README.txt has no executable bit, and a folder is no
    // file although it can be entered. zz-tool qualifies but comes later.
    fs::create_symlink("/bin/sh", rel / "0-link");
    d.make_file("Vellora Editor R300/vellora-editor", true);
    d.make_file("Vellora Editor R300/zz-tool", true);
    EnvGuard env(d.path.c_str());
    Json r = check_local_update(UpdateSettings{});
    EXPECT_EQ(r["exe"], (rel / "vellora-editor").string());

    TempDir empty;
    empty.make_dir("Vellora Editor R301");
    EnvGuard env2(empty.path.c_str());
    Json r2 = check_local_update(UpdateSettings{});
    // A release folder without a program still counts as found, with an empty exe.
    EXPECT_EQ(r2["found"], true);
    EXPECT_EQ(r2["exe"], "");
}

TEST(LocalUpdate, EnvironmentOverridesTheSettingAndMissingFolderFindsNothing) {
    TempDir from_setting, from_env;
    from_setting.make_dir("Vellora Editor R280");
    from_env.make_dir("Vellora Editor R281");
    UpdateSettings cfg;
    cfg.local_dir = from_setting.path.string();
    {
        EnvGuard env(nullptr);
        EXPECT_EQ(check_local_update(cfg)["version"], 280);
    }
    {
        EnvGuard env(from_env.path.c_str());
        EXPECT_EQ(check_local_update(cfg)["version"], 281);
    }
    {
        // A variable that names a missing folder still overrides the setting: R280 is not used as
        // a fallback.
        EnvGuard env("/no/such/update/folder");
        EXPECT_EQ(check_local_update(cfg),
                  (Json{{"found", false}, {"version", 0}, {"build", 0}, {"folder", ""}, {"exe", ""}}));
    }
}

TEST(UpdateSettingsFile, ReadsItsThreeKeysAndIgnoresTheRest) {
    UpdateSettings s = parse_update_settings(
        R"({"api":"https://u.example/api/vellora/update","server":"https://u.example/api/vellora/","localDir":"/r","x":1})");
    EXPECT_EQ(s.api, "https://u.example/api/vellora/update");
    EXPECT_EQ(s.server, "https://u.example/api/vellora/");
    EXPECT_EQ(s.local_dir, "/r");
    for (const char* bad : {"", "[]", "{\"api\":5}", "not json", "{\"api\":null}"}) {
        UpdateSettings b = parse_update_settings(bad);
        EXPECT_TRUE(b.api.empty() && b.server.empty() && b.local_dir.empty()) << bad;
    }
}

// ---- the update API against a real server on 127.0.0.1 ----

struct Reply {
    std::string head;  // status line and headers, without the blank line
    std::string body;
};

// A small HTTP/1.0 server: one reply per path, a path may wait for the test
// to release it.
class LoopbackServer {
public:
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. listen comes
    // before the thread starts, so a request sent right after construction waits in the queue. The
    // routes are not changed afterwards, which lets the handler threads read them without a lock.
    explicit LoopbackServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~LoopbackServer() {
        // release() frees a handler still waiting on the held path. stop_ is set before the socket
        // is shut down, and the shutdown makes a blocked accept return on Linux, so join() can
        // finish.
        release();
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    // Call this before the first request: handler threads read held_path_ without the lock.
    void hold(const std::string& path) { held_path_ = path; }
    bool wait_until_held_request() {
        std::unique_lock<std::mutex> lock(mu_);
        // The flag is checked before waiting, so a request that came earlier is not missed. The
        // answer is false after 20 seconds without one.
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_arrived_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void loop() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // A thread for each connection keeps a held request from blocking the others.
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    void serve(int c) {
        std::string req;
        char buf[2048];
        // A request may arrive in pieces, so reading goes on until the blank line that ends the
        // headers or until the client closes.
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        // Takes the text between the first two spaces: "GET /ok HTTP/1.1" gives "/ok".
        std::string path = req.substr(req.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        if (path == held_path_) {
            std::unique_lock<std::mutex> lock(mu_);
            held_arrived_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        }
        auto it = routes_.find(path);
        Reply r = it == routes_.end() ? Reply{"HTTP/1.0 404 Not Found", "missing"} : it->second;
        std::string out = r.head + "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
        // MSG_NOSIGNAL turns a write to a client that has gone, as one may after refusing a large
        // body, into an error; otherwise SIGPIPE would end the test program.
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
        close(c);
    }

    std::map<std::string, Reply> routes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string held_path_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_arrived_ = false, released_ = false;
};

std::string encode(const char* text, const char* charset) {
    gsize n = 0;
    // The length comes from n, since UTF-16 text holds zero bytes that would cut a plain C string
    // short. The buffer belongs to the caller and goes back through g_free.
    gchar* out = g_convert(text, -1, charset, "UTF-8", nullptr, &n, nullptr);
    std::string s(out, n);
    g_free(out);
    return s;
}

Json fetch(const std::string& url, ApiFetchLimits limits = {}) {
    UpdateSettings cfg;
    // The requested and the configured address are the same, so the address comparison passes and
    // the fetch itself is tested.
    cfg.api = url;
    return check_api_update(url, cfg, limits);
}

TEST(ApiUpdate, OnlyTheConfiguredHttpsAddressIsFetched) {
    LoopbackServer srv({{"/api/vellora/update", {"HTTP/1.0 200 OK\r\nContent-Type: application/json", "{}"}}});
    UpdateSettings cfg;
    cfg.api = srv.url("/api/vellora/update");
    struct Case {
        std::string url;
        const char* error;
    } cases[] = {
        {srv.url("/api/vellora/other"), "只允许请求已配置的更新地址"},
        {"https://evil.example/api/vellora/update", "只允许请求已配置的更新地址"},
        {"", "只允许请求已配置的更新地址"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_api_update(c.url, cfg), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(check_api_update(cfg.api, cfg)["ok"], true);

    // Not configured: nothing is asked of any network.
    EXPECT_EQ(check_api_update(cfg.api, UpdateSettings{})["error"], "尚未配置更新地址，不会发出任何请求");
    // Plain http only to the loopback address; other schemes never.
    for (const char* url : {"http://example.com/api/vellora/update", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        UpdateSettings c2;
        // Here the requested address is also the configured one, so the scheme rule alone refuses
        // it.
        c2.api = url;
        EXPECT_EQ(check_api_update(url, c2), (Json{{"ok", false}, {"error", "更新地址必须是 https 地址"}})) << url;
    }
    // Through the dispatcher, with no settings file: refused inside the result.
    test::RecordingEnv env;
    CmdResult r = dispatch_command_text("check_api_update", R"({"url":"https://x.example/"})", env);
    // The command itself succeeds; the refusal sits in its value, as with a failed fetch.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["ok"], false);
}

TEST(ApiUpdate, StatusAndBodyDecoding) {
    const std::string gbk = encode(R"({"notes":"新版本说明"})", "GBK");
    // The converters named with LE and BE write no byte order mark, so it is put in front by hand.
    const std::string utf16 = std::string("\xFF\xFE") + encode(R"({"notes":"新版本"})", "UTF-16LE");
    const std::string utf16be = std::string("\xFE\xFF") + encode("版本", "UTF-16BE");
    // In /badutf8 the literal is split because \xFEb would be read as one escape. Its FF FE
    // follows an a and is no byte order mark, so the bytes are judged as bad UTF-8.
    LoopbackServer srv({
        {"/ok", {"HTTP/1.0 200 OK\r\nContent-Type: application/json", R"({"has_zip":true})"}},
        {"/utf16", {"HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=gbk", utf16}},
        {"/utf16be", {"HTTP/1.0 200 OK", utf16be}},
        {"/gbk", {"HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=\"GBK\"", gbk}},
        {"/badutf8", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain", "a\xFF\xFE" "b\xC3"}},
        {"/bom8", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=gbk", "\xEF\xBB\xBF" "é"}},
        {"/teapot", {"HTTP/1.0 418 I'm a teapot", "short"}},
    });
    // FF, FE and the C3 with nothing after it each turn into one U+FFFD. The /bom8 row shows that
    // a UTF-8 mark also outranks the gbk header and is removed from the body.
    struct Case {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"/ok", 200, R"({"has_zip":true})"},
        {"/utf16", 200, R"({"notes":"新版本"})"},  // the BOM wins over the header
        {"/utf16be", 200, "版本"},
        {"/gbk", 200, R"({"notes":"新版本说明"})"},
        {"/badutf8", 200, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"/bom8", 200, "é"},
        {"/missing", 404, "missing"},  // a 404 is an answer, not a failure
        {"/teapot", 418, "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Json r = fetch(srv.url(c.path));
        EXPECT_EQ(r, (Json{{"ok", true}, {"status", c.status}, {"body", c.body}}));
    }
}

TEST(ApiUpdate, RedirectsStayOnTheHostAndTheBodyIsCapped) {
    // This server has the same IP address and differs only in its port, so the /away row shows
    // that the port counts when hosts are compared.
    LoopbackServer other({{"/x", {"HTTP/1.0 200 OK", "elsewhere"}}});
    LoopbackServer srv({
        {"/same", {"HTTP/1.0 302 Found\r\nLocation: /final", ""}},
        {"/final", {"HTTP/1.0 200 OK", "here"}},
        {"/away", {"HTTP/1.0 302 Found\r\nLocation: " + other.url("/x"), ""}},
        {"/byname", {"HTTP/1.0 301 Moved\r\nLocation: http://localhost/final", ""}},
        {"/loop", {"HTTP/1.0 302 Found\r\nLocation: /loop", ""}},
        {"/big", {"HTTP/1.0 200 OK", std::string(5000, 'x')}},
    });
    EXPECT_EQ(fetch(srv.url("/same")), (Json{{"ok", true}, {"status", 200}, {"body", "here"}}));
    for (const char* p : {"/away", "/byname"}) {
        Json r = fetch(srv.url(p));
        EXPECT_EQ(r["ok"], false) << p;
        EXPECT_EQ(r["error"], "HTTP 请求失败: 更新服务器重定向到其他主机，已拒绝") << p;
    }
    EXPECT_EQ(fetch(srv.url("/loop"))["error"], "HTTP 请求失败: 重定向次数过多");
    ApiFetchLimits small;
    // The 5000-byte body is over a cap of 4096 and fails outright; 8192 lets it through complete.
    small.max_body = 4096;
    Json big = fetch(srv.url("/big"), small);
    EXPECT_EQ(big["ok"], false);
    EXPECT_EQ(big["error"].get<std::string>().rfind("读取响应体失败: ", 0), 0u) << big.dump();
    small.max_body = 8192;
    EXPECT_EQ(fetch(srv.url("/big"), small)["body"].get<std::string>().size(), 5000u);
}

TEST(ApiUpdate, UnreachableServerFailsInsideTheResult) {
    int port;
    {
        LoopbackServer gone({});
        port = gone.port();
    }  // closed again: nothing listens there now
    Json r = fetch("http://127.0.0.1:" + std::to_string(port) + "/api/vellora/update");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"].get<std::string>().rfind("HTTP 请求失败: ", 0), 0u) << r.dump();
}

TEST(ApiUpdate, AWaitingCheckHoldsNoOtherCommandBack) {
    LoopbackServer srv({{"/api/vellora/update", {"HTTP/1.0 200 OK", "late"}}});
    srv.hold("/api/vellora/update");
    const std::string api = srv.url("/api/vellora/update");
    // The configured address, as an installation gives it.
    const fs::path settings = fs::path(user_data_dir()) / kUpdateSettingsFile;
    { std::ofstream(settings) << Json{{"api", api}}.dump(); }
    // A destructor removes the file even when an ASSERT leaves the test early; a leftover would
    // configure an address for later tests.
    struct Removal { fs::path p; ~Removal() { std::error_code ec; fs::remove(p, ec); } } removal{settings};

    test::RecordingEnv env;
    CommandRunner runner(env);
    std::promise<CmdResult> check_done, other_done;
    runner.submit("check_api_update", Json{{"url", api}}.dump(), "",
                  [&](CmdResult r) { check_done.set_value(std::move(r)); });
    // Only once the server holds the request is the check certain to be in progress; without this
    // wait the second command might run first and prove nothing.
    ASSERT_TRUE(srv.wait_until_held_request());
    // The check waits for the server; commands of the other lane answer now.
    runner.submit("kv_load_all", "{}", "", [&](CmdResult r) { other_done.set_value(std::move(r)); });
    auto other = other_done.get_future();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(other.get().ok);
    auto check = check_done.get_future();
    // A wait of zero only polls: the check must still be open after the other command has
    // finished.
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";
    srv.release();
    CmdResult r = check.get();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, (Json{{"ok", true}, {"status", 200}, {"body", "late"}}));
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// The page learns the configured addresses from the injected script API;
// with none configured it gets empty texts (and so asks no server).
TEST(UpdateSettingsFile, AddressesReachThePageQuotedSafely) {
    std::string none = host_api_script("vellora://app/", "t", "main");
    EXPECT_NE(none.find("const UPDATE_API = '';"), std::string::npos);
    EXPECT_NE(none.find("const UPDATE_SERVER = '';"), std::string::npos);
    // The address holds a quote and a closing tag, the two things that could end the string or the
    // script block.
    std::string s = host_api_script("vellora://app/", "t", "main", "https://u.example/a'</script>", "https://u.example/");
    EXPECT_NE(s.find("const UPDATE_API = 'https://u.example/a\\'\\x3c/script>';"), std::string::npos);
    EXPECT_NE(s.find("const UPDATE_SERVER = 'https://u.example/';"), std::string::npos);
    EXPECT_EQ(s.find("@@"), std::string::npos);
}

}  // namespace
}  // namespace vel
