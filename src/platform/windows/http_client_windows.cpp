// SPDX-License-Identifier: Apache-2.0
// The HTTP client on Windows: WinHTTP, the system's own, synchronous. Its
// timeouts are per phase, so each phase gets what is left of the whole.

#include <algorithm>
#include <cstdint>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include "platform/http_client.h"

namespace tervane::platform {
namespace {

// Sends one HTTP POST and collects the answer's status and body, closing its WinHTTP handles on
// every way out. PostHttp turns the time limit into a deadline, splits the URL, then opens
// session, connection and request in that order; as locals they close in reverse. Wide converts
// UTF-8 text for the wide API, Remaining turns the deadline into timeouts, and Failed words the
// last error. True means an answer was read to its end, whatever its status, 404 included.
class Handle {
public:
    explicit Handle(HINTERNET handle) : handle_(handle) {}
    ~Handle() {
        if (handle_) ::WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// Measures first, then converts into a string of that size. Empty text returns early because
// MultiByteToWideChar rejects a length of 0; a failed measurement also gives an empty string.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Must run straight after the failing call, before another call can replace the thread's last
// error. The constant false lets callers return it directly.
bool Failed(const char* what, std::string* error) {
    const DWORD code = ::GetLastError();
    *error = std::string(what) + " failed: " +
             (code == ERROR_WINHTTP_TIMEOUT             ? "timed out"
              : code == ERROR_WINHTTP_CANNOT_CONNECT    ? "cannot connect"
              : code == ERROR_WINHTTP_NAME_NOT_RESOLVED ? "the host's name is not known"
                                                        : "WinHTTP error " + std::to_string(code));
    return false;
}

// Milliseconds left, from 1 to 0x7fffffff. A passed deadline gives 1, since WinHTTP takes 0 as no
// timeout at all; the upper bound keeps the cast to int positive.
int Remaining(ULONGLONG deadline) {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 1 : static_cast<int>(std::min<ULONGLONG>(deadline - now, 0x7fffffff));
}

}  // namespace

bool PostHttp(const HttpPost& post, HttpAnswer* answer, std::string* error) {
    const ULONGLONG deadline = ::GetTickCount64() + post.timeoutMs;
    std::wstring url = Wide(post.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A length of -1 with a null pointer asks for a pointer into url, not a copy: url must outlive
    // parts, and the pieces are delimited by length alone.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return Failed("reading the address", error);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        *error = "not an http or https address";
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query arrives apart from the path: "/a?b=1" comes as "/a" and "?b=1" and is joined again
    // here.
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const Handle session(::WinHttpOpen(L"tervane-gang", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return Failed("opening WinHTTP", error);
    const int limit = Remaining(deadline);
    ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
    const Handle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return Failed("connecting", error);
    const Handle request(::WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return Failed("opening the request", error);
    // Redirects are not followed, so a 3xx status reaches the caller as the answer.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));

    std::string headerText;
    if (!post.contentType.empty()) headerText += "Content-Type: " + post.contentType + "\r\n";
    for (const auto& [name, value] : post.headers) headerText += name + ": " + value + "\r\n";
    const std::wstring headers = Wide(headerText);
    const DWORD bodySize = static_cast<DWORD>(post.body.size());
    if (!::WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()),
                              bodySize == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(post.body.data()), bodySize,
                              bodySize, 0))
        return Failed("sending", error);
    // With a limit of 5000 ms and 2000 already spent, the answer's phases get 3000.
    const int left = Remaining(deadline);
    ::WinHttpSetTimeouts(request.get(), left, left, left, left);
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return Failed("waiting for the answer", error);

    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Failed("reading the status", error);
    answer->status = static_cast<int>(status);
    answer->body.clear();
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), buffer, sizeof(buffer), &read)) return Failed("reading the answer", error);
        if (read == 0) break;
        // The inner min keeps the unsigned subtraction from wrapping. With 10 bytes of room and
        // 4096 read, 10 are kept; after that room is 0 and the loop drains the rest, so an
        // overlong answer is cut short but still succeeds.
        const std::size_t room = kMaxAnswerBytes - std::min(answer->body.size(), kMaxAnswerBytes);
        answer->body.append(buffer, std::min<std::size_t>(read, room));
    }
    return true;
}

}  // namespace tervane::platform
