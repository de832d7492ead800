// SPDX-License-Identifier: Apache-2.0
#pragma once
// A real HTTP server on the loopback for the tests of what a gang sends: it
// keeps every request it gets and answers as the test says (200 by default).

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervane::testing {

struct CollectedRequest {
    std::string path;    // decoded
    std::string target;  // as sent
    std::string authorization;
    std::string contentType;
    std::string body;
    int status = 0;  // what it was answered
};

struct CollectorAnswer {
    int status = 200;
    std::string body = R"({"stored":1,"duplicates":0})";
};

class TestCollector {
public:
    TestCollector();
    ~TestCollector();
    TestCollector(const TestCollector&) = delete;
    TestCollector& operator=(const TestCollector&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // How the next requests are answered; by default every one with 200.
    void AnswerWith(std::function<CollectorAnswer(const CollectedRequest&)> answer);
    std::vector<CollectedRequest> Requests();
    // The record lines the collector took (answered 200), in the order received.
    std::vector<std::string> RecordLines();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<CollectedRequest> requests_;
    std::function<CollectorAnswer(const CollectedRequest&)> answer_;
};

// A loopback address where nothing listens.
std::string NobodyListening();

}  // namespace tervane::testing
