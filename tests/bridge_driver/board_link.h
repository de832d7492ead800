/* The driver's line to the simulated board: one TCP connection to a board
 * server on 127.0.0.1, speaking the driver-socket protocol (one request and
 * one reply per control call). Kept apart from the driver because Winsock's
 * headers do not mix with the kernel's. */
#ifndef BOARD_LINK_H
#define BOARD_LINK_H

#include <stdint.h>

/* The largest control buffers the link carries; the bridge's are at most 136 bytes. */
#define BOARD_LINK_MAX_BUFFER 256

enum BoardReply {
    BOARD_LINK_BROKEN = -1, /* the connection failed or the peer broke the protocol */
    BOARD_FAILED = 0,       /* the board refused the call, as a missing acknowledgement */
    BOARD_COMPLETED = 1,
};

int BoardLinkStart(void);
void BoardLinkStop(void);

/* 1 and the connection in *link, or 0 when nothing answers on the port. */
int BoardConnect(uint16_t port, uintptr_t *link);
void BoardDisconnect(uintptr_t link);

/* One control call. in and out may be the same buffer; on BOARD_COMPLETED the
 * reply's bytes are in out and their count in *returned, otherwise out is untouched. */
enum BoardReply BoardControl(uintptr_t link, uint32_t code, const void *in, uint32_t inSize, void *out,
                             uint32_t outCapacity, uint32_t *returned);

#endif
