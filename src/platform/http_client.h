// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HTTP client seam: one POST over http or https, with its headers, bounded
// in time as a whole. Only a program that sends over the network links it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {

struct HttpPost {
    std::string url;  // http://HOST[:PORT]/PATH or https://...
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType;
    std::uint32_t timeoutMs = 10000;  // for the whole exchange, connecting included
};

struct HttpAnswer {
    int status = 0;    // the server's status, once one answered
    std::string body;  // its first kMaxAnswerBytes
};

// What of an answer's body is kept: enough for any error a server explains.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// Sends the request and reads the answer. True when a server answered,
// whatever its status; false, with why in error (no line end), when none did
// within the time. A redirect is an answer, never followed.
bool PostHttp(const HttpPost& post, HttpAnswer* answer, std::string* error);

}  // namespace tervane::platform
