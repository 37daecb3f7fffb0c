// A HostEnv for unit tests: records what the bodies asked for.
#pragma once

#include "host_env.h"
#include "ms_bridge.h"

#include <string>
#include <vector>

namespace vel::test {

class RecordingEnv final : public HostEnv {
public:
    std::vector<std::string> launched;
    std::string launch_error;
    DialogOutcome next_dialog;

    std::string launch_default_handler(const std::string& target) override {
        // The target is recorded before the answer, so a failed launch is listed too. An empty
        // launch_error means success.
        launched.push_back(target);
        return launch_error;
    }
    // The three pickers give the same prepared outcome, and it stays in place for the next call.
    DialogOutcome pick_save_path(const std::string&) override { return next_dialog; }
    DialogOutcome pick_open_path() override { return next_dialog; }
    DialogOutcome pick_folder() override { return next_dialog; }
    MsBridge& bridge() override { return bridge_; }

private:
    MsBridge bridge_;
};

}  // namespace vel::test
