// The desktop shell: GTK windows holding WebKitGTK web views on the app
// origin, the script API, the shell operations and the command road.
#pragma once

#include "command_runner.h"
#include "handed_files.h"
#include "host_env.h"
#include "ms_bridge.h"
#include "ms_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

namespace vel {

inline constexpr const char* kScheme = "vellora";
inline constexpr const char* kOrigin = "vellora://app";
inline constexpr const char* kAppBase = "vellora://app/";

// The compiled-in configuration, built once at start-up.
struct ShellConfig {
    std::string product_name = "VelloraEditor";
    std::string version = "0.1.0";
    std::string identifier = "io.vellora.editor";
    std::string main_label = "main";
    std::string main_url = "vellora://app/index.html";
    std::string main_title = "Vellora可视化编辑器 · R265 (11-15)";
    int width = 1366, height = 768, min_width = 960, min_height = 600;
    std::string data_dir;      // web view storage
    std::string cache_dir;     // web view cache
    std::string token;         // command requests must carry it
};

// Builds the configuration; answers false with a reason when it cannot.
bool build_config(ShellConfig& cfg, std::string& error);

class Shell final : public HostEnv, public MsWindows {
public:
    explicit Shell(ShellConfig cfg);
    ~Shell() override;

    // Opens a window on `url` of the app origin. `automated` marks its web
    // view as driven by a WebDriver session (see allow_automation).
    WebKitWebView* open_window(const std::string& label, const std::string& url, const std::string& title,
                               int width, int height, int min_width, int min_height, bool automated = false);

    // Test automation. True only when the process was started by a WebDriver
    // (WebKitWebDriver sets WEBKIT_INSPECTOR_SERVER) with VELLORA_AUTOMATION=1
    // in its environment; command-line arguments play no part.
    static bool automation_requested();
    // Lets a WebDriver session drive this process: the session's first
    // browsing context is the ordinary main window, opened on the app origin
    // when the session asks for it instead of at start-up.
    void allow_automation();

    // HostEnv
    std::string launch_default_handler(const std::string& target) override;
    DialogOutcome pick_save_path(const std::string& default_name) override;
    DialogOutcome pick_open_path() override;
    DialogOutcome pick_folder() override;
    MsBridge& bridge() override { return bridge_; }
    MsWindows* windows() override { return this; }

    // MsWindows: split-screen shadow windows (called from command threads;
    // every GTK call runs on the main thread).
    std::vector<std::pair<std::string, std::string>> list() override;
    std::string build(const MsWindowRequest& req) override;
    std::optional<bool> close(const std::string& label, std::string& error) override;
    bool exists(const std::string& label) override;
    void focus(const std::string& label) override;
    std::string geometry(const std::string& label) override;
    bool title_and_url(const std::string& label, std::string& title, std::string& url) override;
    void navigate(const std::string& label, const std::string& url) override;
    std::string app_origin() override { return kOrigin; }

private:
    struct Window {
        std::string label;
        GtkWidget* gtk = nullptr;
        WebKitWebView* view = nullptr;
        bool closing = false;  // destroy without asking the page again
        // Files its web process handed over for commands, and answers
        // waiting to be taken (main thread only; an answer that arrives
        // after the window went is kept by nobody).
        std::shared_ptr<HandedFiles> handed = std::make_shared<HandedFiles>();
    };

    static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
    void handle_scheme(WebKitURISchemeRequest* req);
    void serve_asset(WebKitURISchemeRequest* req, const std::string& path);
    void handle_command(WebKitURISchemeRequest* req, Window& w, const std::string& name, std::string body,
                        std::string frame);
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    void handle_shell_op(WebKitURISchemeRequest* req, Window& w, const std::string& op, const std::string& body);
    Window* window_of(WebKitWebView* view);
    void request_close(Window& w);
    void destroy_window(const std::string& label);
    DialogOutcome file_dialog(GtkFileChooserAction action, const std::string& title, const std::string& name);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

    ShellConfig cfg_;
    WebKitWebContext* ctx_ = nullptr;
    bool automated_ = false;  // a WebDriver session drives this process
    std::map<std::string, std::unique_ptr<Window>> windows_;
    MsBridge bridge_;
    std::unique_ptr<CommandRunner> runner_;
};

}  // namespace vel
