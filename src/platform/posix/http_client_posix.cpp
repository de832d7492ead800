// SPDX-License-Identifier: Apache-2.0
// The HTTP client on POSIX: libcurl, one easy handle a request. No signal is
// used for the timeout, since the caller may be one thread among several.

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/http_client.h"

namespace tervane::platform {
namespace {

// Sends one HTTP POST through libcurl and collects the status and body of the answer. PostHttp
// creates the handle and header list, hands both to unique_ptrs so that each return frees them,
// and blocks in curl_easy_perform while libcurl passes the body to KeepBody piece by piece. True
// means that the exchange completed, whatever the status code; a 404 or 500 is left to the caller
// to judge.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* to) {
    std::string& body = *static_cast<std::string*>(to);
    const std::size_t bytes = size * count;
    // Caps the body at kMaxAnswerBytes: with 10 bytes of room left, a piece of 16 adds 10, and
    // later pieces add none. The full size is returned all the same, because libcurl takes a
    // smaller count as a write error and ends the transfer.
    body.append(data, std::min(bytes, kMaxAnswerBytes - std::min(body.size(), kMaxAnswerBytes)));
    return bytes;
}

}  // namespace

bool PostHttp(const HttpPost& post, HttpAnswer* answer, std::string* error) {
    static std::once_flag initialised;
    // Global setup has to run once for the process, even when several threads make their first
    // request together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        *error = "cannot start an HTTP request";
        return false;
    }
    curl_slist* list = nullptr;
    // Sent at once: a server that does not answer "100 Continue" would otherwise cost a second.
    list = curl_slist_append(list, "Expect:");
    if (!post.contentType.empty()) list = curl_slist_append(list, ("Content-Type: " + post.contentType).c_str());
    for (const auto& [name, value] : post.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    const std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);
    char curlError[CURL_ERROR_SIZE] = {};
    answer->body.clear();
    CURL* const handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so post.body must stay unchanged until
    // the transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer->body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
    const CURLcode result = curl_easy_perform(handle);
    // The error buffer has the more specific text but may stay empty, and then the general text
    // for the code is used.
    if (result != CURLE_OK) {
        *error = curlError[0] != '\0' ? curlError : curl_easy_strerror(result);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    answer->status = static_cast<int>(status);
    return true;
}

}  // namespace tervane::platform
