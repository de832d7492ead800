/* SPDX-License-Identifier: Apache-2.0 */
/* The board link over Winsock. The driver runs inside Wine's winedevice.exe,
 * a user process, which is the only reason it may call ws2_32 at all. */

#include "board_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

static void PutU32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

static uint32_t GetU32(const uint8_t *at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int SendAll(SOCKET s, const uint8_t *data, uint32_t size) {
    while (size > 0) {
        const int sent = send(s, (const char *)data, (int)size, 0);
        if (sent <= 0) return 0;
        data += sent;
        size -= (uint32_t)sent;
    }
    return 1;
}

static int ReceiveAll(SOCKET s, uint8_t *data, uint32_t size) {
    while (size > 0) {
        const int got = recv(s, (char *)data, (int)size, 0);
        if (got <= 0) return 0;
        data += got;
        size -= (uint32_t)got;
    }
    return 1;
}

int BoardLinkStart(void) {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void BoardLinkStop(void) { WSACleanup(); }

/* A connect that gives up after the time limit, where a plain one
 * would retry for minutes against a server whose queue is full. */
static int ConnectInTime(SOCKET s, const struct sockaddr_in *address, uint32_t timeoutMs) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return 0;
    if (connect(s, (const struct sockaddr *)address, sizeof *address) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return 0;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        struct timeval limit = {(long)(timeoutMs / 1000), (long)(timeoutMs % 1000) * 1000};
        if (select(0, NULL, &writable, &failed, &limit) <= 0 || FD_ISSET(s, &failed) || !FD_ISSET(s, &writable))
            return 0;
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &size) != 0 || error != 0) return 0;
    }
    nonBlocking = 0;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

int BoardConnect(uint16_t port, uint32_t timeoutMs, uintptr_t *link) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    /* One small request and one small reply per call: without this each
     * call would wait for the delayed acknowledgement. */
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof noDelay);
    /* A server that stops answering fails the call instead of holding this
     * device's worker, and with it every later call, for ever. */
    const DWORD limit = timeoutMs;
    struct sockaddr_in address;
    RtlZeroMemory(&address, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&limit, sizeof limit) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&limit, sizeof limit) != 0 ||
        !ConnectInTime(s, &address, timeoutMs)) {
        closesocket(s);
        return 0;
    }
    *link = (uintptr_t)s;
    return 1;
}

void BoardShutdown(uintptr_t link) { shutdown((SOCKET)link, SD_BOTH); }

void BoardDisconnect(uintptr_t link) { closesocket((SOCKET)link); }

enum BoardReply BoardControl(uintptr_t link, uint32_t code, const void *in, uint32_t inSize, void *out,
                             uint32_t outCapacity, uint32_t *returned) {
    const SOCKET s = (SOCKET)link;
    uint8_t request[4 + 4 + BOARD_LINK_MAX_BUFFER + 4];
    uint8_t reply[BOARD_LINK_MAX_BUFFER];
    uint8_t head[8];
    *returned = 0;
    if (inSize > BOARD_LINK_MAX_BUFFER || outCapacity > BOARD_LINK_MAX_BUFFER) return BOARD_FAILED;

    PutU32(request, code);
    PutU32(request + 4, inSize);
    RtlCopyMemory(request + 8, in, inSize);
    PutU32(request + 8 + inSize, outCapacity);
    if (!SendAll(s, request, 8 + inSize + 4)) return BOARD_LINK_BROKEN;

    if (!ReceiveAll(s, head, sizeof head)) return BOARD_LINK_BROKEN;
    const uint32_t flag = GetU32(head);
    const uint32_t length = GetU32(head + 4);
    if ((flag != BOARD_COMPLETED && flag != BOARD_FAILED) || length > outCapacity) return BOARD_LINK_BROKEN;
    if (!ReceiveAll(s, reply, length)) return BOARD_LINK_BROKEN;
    /* As a buffered driver call does, a failed call hands nothing back. */
    if (flag == BOARD_FAILED) return BOARD_FAILED;
    RtlCopyMemory(out, reply, length);
    *returned = length;
    return BOARD_COMPLETED;
}
