// SPDX-License-Identifier: Apache-2.0
#include "support/collector_process_posix.h"

#include "free_port.h"
#include "support/wait_for.h"

namespace tervane::testing {

// Runs the serve command as a child process and uses /healthz to learn when it is up. The port is
// picked once here, so a later Start after Stop or Kill serves at the same address. process_ is
// kNoProcess while no child is held, and the destructor relies on that to decide whether to kill.
CollectorProcess::CollectorProcess(std::string outputPath)
    : outputPath_(std::move(outputPath)), port_(bench::FreePort()) {}

CollectorProcess::~CollectorProcess() {
    if (process_ != platform::kNoProcess) Kill();
}

httplib::Client CollectorProcess::Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    client.set_write_timeout(30);
    return client;
}

bool CollectorProcess::Start(const std::string& db, const std::vector<std::string>& extra, std::string* why) {
    std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:" + std::to_string(port_), "--db", db};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    process_ = platform::StartProcess({TERVANE_RECORD_BINARY, arguments, {}, outputPath_}, why);
    if (process_ == platform::kNoProcess) return false;
    httplib::Client client = Client();
    platform::ProcessEnd end;
    bool ended = false;
    const bool ready = WaitFor([&] {
        // Checked before the request so that a child that exits early ends the wait at once,
        // instead of being asked until time runs out.
        if (platform::PollProcess(process_, &end)) return ended = true;
        const httplib::Result health = client.Get("/healthz");
        return health && health->status == 200;
    });
    if (ready && !ended) return true;
    // An ended child is forgotten so the destructor does not try to kill it. One that runs but
    // does not answer keeps its handle, and the destructor ends it.
    if (ended) process_ = platform::kNoProcess;
    *why = ended ? "serve ended with status " + std::to_string(end.status) : "serve did not answer /healthz";
    return false;
}

platform::ProcessEnd CollectorProcess::WaitForEnd() {
    platform::ProcessEnd end{true, -1};
    WaitFor([&] { return platform::PollProcess(process_, &end); });
    process_ = platform::kNoProcess;
    return end;
}

platform::ProcessEnd CollectorProcess::Stop() {
    platform::StopProcess(process_);
    return WaitForEnd();
}

void CollectorProcess::Kill() {
    platform::TerminateProcess(process_);
    WaitForEnd();
}

}  // namespace tervane::testing
