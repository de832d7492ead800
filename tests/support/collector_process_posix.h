// SPDX-License-Identifier: Apache-2.0
#pragma once
// The real tervane-record serve as a child process on a free loopback port,
// for tests that send to a collector or read from one.

#include <httplib.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace tervane::testing {

class CollectorProcess {
public:
    // Picks the port; output goes to outputPath.
    explicit CollectorProcess(std::string outputPath);
    ~CollectorProcess();  // ends the child outright if it still runs
    CollectorProcess(const CollectorProcess&) = delete;
    CollectorProcess& operator=(const CollectorProcess&) = delete;

    // Starts serve on the port with --db db and the extra arguments, and
    // waits until /healthz answers 200. False, with why, when it does not.
    bool Start(const std::string& db, const std::vector<std::string>& extra, std::string* why);
    // SIGTERM, then waits for its end.
    platform::ProcessEnd Stop();
    // SIGKILL, then waits for its end.
    void Kill();

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A client of this collector, with short timeouts.
    httplib::Client Client() const;

private:
    platform::ProcessEnd WaitForEnd();

    std::string outputPath_;
    int port_ = 0;
    platform::ProcessHandle process_ = platform::kNoProcess;
};

}  // namespace tervane::testing
