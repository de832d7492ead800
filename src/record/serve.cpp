// SPDX-License-Identifier: Apache-2.0
#include "record/serve.h"

#include <atomic>
#include <charconv>
#include <string_view>
#include <thread>

#include "console/output.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "record/collector.h"
#include "record/line_state.h"
#include "record/page_routes.h"
#include "record/record_command_line.h"
#include "record/token_file.h"

namespace tervane::record {
namespace {

// Runs the collector as a process: reads the options, opens the store, binds the port, serves on a
// second thread and waits on the first for a stop. The context holds plain pointers to the store,
// the counters and the line state, which belong to RunServe, so they must outlive the listener;
// stopping, joining and only then closing the store keeps to that. This interval is about the
// longest a stop request waits to be seen.
constexpr std::uint32_t kStopPollMs = 100;

int Unusable(const std::string& message) { return RefuseCommandLine("serve", message); }

// The store named without what its URL may hold beyond the engine and the
// file: a PostgreSQL URI can carry a password.
std::string StoreName(const std::string& db) {
    if (db.starts_with("sqlite:")) return db;
    return "PostgreSQL";
}

}  // namespace

// The last colon splits address from port: "[::1]:8470" gives "[::1]" and 8470, and the brackets
// then come off. host and port are written only when the whole text is sound.
bool ParseListen(const std::string& text, std::string* host, int* port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string name = text.substr(0, colon);
    // An IPv6 address comes in brackets: without them "::1:8470" could name an address and no port.
    const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
    if (bracketed) name = name.substr(1, name.size() - 2);
    if (name.empty() || name.find_first_of("[]") != std::string::npos) return false;
    if (!bracketed && name.find(':') != std::string::npos) return false;
    const std::string_view digits = std::string_view(text).substr(colon + 1);
    int number = 0;
    // from_chars stops at the first character that is no digit, so the check of end is what
    // refuses "80x"; a number too large for an int comes back as an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number < 1 ||
        number > 65535)
        return false;
    *host = name;
    *port = number;
    return true;
}

// A repeated option replaces the earlier one. When the command line is refused, options may
// already hold the values read before the fault.
int ParseServeCommandLine(int argc, const char* const* argv, ServeOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument != "--listen" && argument != "--db" && argument != "--token-file")
            return Unusable("unknown option: " + std::string(argument));
        if (i + 1 >= argc || *argv[i + 1] == '\0') return Unusable(std::string(argument) + " needs a value");
        const std::string value = argv[++i];
        if (argument == "--listen") {
            if (!ParseListen(value, &options->host, &options->port))
                return Unusable("--listen takes ADDR:PORT, the port 1 to 65535: " + value);
        } else if (argument == "--db") {
            options->db = value;
        } else {
            options->tokenFile = value;
        }
    }
    return -1;
}

int RunServe(int argc, const char* const* argv) {
    ServeOptions options;
    if (const int status = ParseServeCommandLine(argc, argv, &options); status >= 0) return status;
    platform::WatchStopRequests();
    std::string why;
    CollectorContext context;
    // The token is read and the store opened before the port is bound, so no client can reach a
    // collector that lacks either.
    if (!options.tokenFile.empty() && !ReadTokenFile(options.tokenFile, &context.token, &why)) {
        Err("tervane-record serve: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<Store> store = OpenStore(options.db, &why);
    if (!store) {
        Err("tervane-record serve: %s\n", why.c_str());
        return 1;
    }
    RequestStats stats;
    LineState line;
    context.store = store.get();
    context.stats = &stats;
    context.line = &line;
    httplib::Server server;
    ConfigureServer(server, context);
    AddApiRoutes(server, context);
    AddPageRoutes(server, context, line);
    const std::string address = options.host.find(':') == std::string::npos
                                    ? options.host + ":" + std::to_string(options.port)
                                    : "[" + options.host + "]:" + std::to_string(options.port);
    // Binding here, apart from listening, lets a port in use end the program before there is a
    // thread to join.
    if (!server.bind_to_port(options.host, options.port)) {
        Err("tervane-record serve: cannot listen on %s (in use, or not an address of this host)\n",
            address.c_str());
        return 1;
    }
    std::atomic<bool> listening{true};
    std::thread listener([&] {
        // This blocks while the server runs. Clearing the flag afterwards lets both loops below
        // end if it returns by itself.
        server.listen_after_bind();
        listening = false;
    });
    // A stop before the server runs would be lost: stop() acts on a running server only.
    while (listening && !server.is_running()) platform::Sleep(1);
    Out("tervane-record: serving http://%s/ from %s%s\n", address.c_str(), StoreName(options.db).c_str(),
        context.token.empty() ? ", writes open to all" : ", writes need the token");
    while (listening && platform::StopRequested() == platform::StopRequest::kNone) platform::Sleep(kStopPollMs);
    // Read before stop(), which makes the listener return and clear the flag as well: read later,
    // an ordinary stop would look like a failure.
    const bool failed = !listening;
    server.stop();
    listener.join();
    store.reset();
    if (failed) {
        Err("tervane-record serve: the server stopped taking requests\n");
        return 1;
    }
    Out("tervane-record: stopped\n");
    return 0;
}

}  // namespace tervane::record
