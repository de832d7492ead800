// SPDX-License-Identifier: Apache-2.0
/* The driver's line to the simulated board: one TCP connection to a board
 * server on 127.0.0.1, speaking the driver-socket protocol (one request and
 * one reply per control call). Kept apart from the driver because Winsock's
 * headers do not mix with the kernel's. */
#ifndef BOARD_LINK_H
#define BOARD_LINK_H

#include <stdint.h>

/* The largest control buffers the link carries; the bridge's are at most 136 bytes. */
#define BOARD_LINK_MAX_BUFFER 256

/* How long a connect, a send or a receive may wait unless told otherwise. A
 * board server answers each call at once (the board's own delays show as
 * busy status, which the host polls), so this only ever ends a server that
 * has stopped. */
#define BOARD_LINK_DEFAULT_TIMEOUT_MS 10000

enum BoardReply {
    BOARD_LINK_BROKEN = -1, /* the connection failed, timed out or the peer broke the protocol */
    BOARD_FAILED = 0,       /* the board refused the call, as a missing acknowledgement */
    BOARD_COMPLETED = 1,
};

int BoardLinkStart(void);
void BoardLinkStop(void);

/* 1 and the connection in *link, or 0 when nothing answers on the port in
 * time. No call on the link waits longer than timeoutMs. */
int BoardConnect(uint16_t port, uint32_t timeoutMs, uintptr_t *link);
/* Ends the conversation at once, so that the server sees the close even
 * while the link waits in a queue; the link stays valid until BoardDisconnect.
 * Safe while another thread is inside BoardControl on the same link. */
void BoardShutdown(uintptr_t link);
void BoardDisconnect(uintptr_t link);

/* One control call. in and out may be the same buffer; on BOARD_COMPLETED the
 * reply's bytes are in out and their count in *returned, otherwise out is untouched. */
enum BoardReply BoardControl(uintptr_t link, uint32_t code, const void *in, uint32_t inSize, void *out,
                             uint32_t outCapacity, uint32_t *returned);

#endif
