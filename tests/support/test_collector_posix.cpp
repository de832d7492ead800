// SPDX-License-Identifier: Apache-2.0
#include "support/test_collector_posix.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace tervane::testing {

// Serves POST requests on a thread of its own and keeps a record of each one the handler gets. The
// handler, AnswerWith and Requests share the answer function and the records under one mutex,
// since the server and the test run on different threads. RecordLines works on the copy that
// Requests returns, so it parses without the lock. NobodyListening stands apart and gives an
// address for failed connections.
TestCollector::TestCollector() {
    server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        CollectedRequest got{request.path, request.target, request.get_header_value("Authorization"),
                             request.get_header_value("Content-Type"), request.body};
        CollectorAnswer answer;
        {
            // The answer function runs with the mutex held, so it must not call AnswerWith,
            // Requests or RecordLines on this collector: the mutex is not recursive. The record is
            // stored before the response goes out, so a client that has its answer finds its
            // request in Requests.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (answer_) answer = answer_(got);
            got.status = answer.status;
            requests_.push_back(got);
        }
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
    // Bound before the thread listens: a request that comes first waits in the backlog.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

TestCollector::~TestCollector() {
    // Makes listen_after_bind return; without it the join would wait for ever.
    server_.stop();
    thread_.join();
}

void TestCollector::AnswerWith(std::function<CollectorAnswer(const CollectedRequest&)> answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<CollectedRequest> TestCollector::Requests() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> TestCollector::RecordLines() {
    std::vector<std::string> lines;
    for (const CollectedRequest& request : Requests()) {
        if (request.path != "/api/v1/records" || request.status != 200) continue;
        std::istringstream body(request.body);
        // A body "a\nb\n" gives two lines: getline yields no empty line after the last newline.
        for (std::string line; std::getline(body, line);) lines.push_back(line);
    }
    return lines;
}

std::string NobodyListening() {
    // A port the system just gave out and took back: nothing listens on it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks bind for a free one, which getsockname then writes back into the same
    // structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace tervane::testing
