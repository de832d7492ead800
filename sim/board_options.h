// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a simulated board is set up: flash size, bus rate, device latency,
// boot window, a counters file and the faults it injects. The same record
// serves the "sim:FILE[,key=value...]" bridge value and the tests.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tervane::sim {

// Reads whose data bytes all arrive as one value, as a data line stuck low
// (0x00) or high (0xFF) would leave them.
struct StuckReads {
    std::uint32_t reads = 2;  // consecutive read transfers, failed ones included
    std::uint8_t value = 0xFF;
    bool operator==(const StuckReads&) const = default;
};
constexpr std::uint32_t kMinStuckReads = 2;
constexpr std::uint32_t kMaxStuckReads = 4;

struct FaultPlan {
    // Transfers are the I2C writes and reads the bridge puts on the wire,
    // counted from 1 since the board was opened, failed ones included.
    std::set<std::uint64_t> failTransfers;              // not acknowledged, no effect
    std::map<std::uint64_t, std::uint32_t> flipWrites;  // write transfer number (1-based among writes) -> data bit
    std::map<std::uint64_t, std::uint32_t> flipReads;   // read transfer number (1-based among reads) -> data bit
    // Bursts on the read path, as a hostile bus or bridge makes them: a line
    // held low or high for a few reads, a bridge that hands back its previous
    // buffer, and a bit that goes wrong twice in a row.
    std::map<std::uint64_t, StuckReads> stuckReads;     // first read of the window -> the window
    std::set<std::uint64_t> staleReads;                 // these reads return the previous read's bytes
    // Read N and the next read that covers the same byte of the DSP's memory
    // reach the host with the same data bit (modulo read N's bits) flipped.
    std::map<std::uint64_t, std::uint32_t> flipReadsTwice;
    std::uint64_t cutAtTransfer = 0;                    // power cut; 0 never
    std::map<std::uint8_t, std::int32_t> commandErrors; // mailbox command code -> device error it is answered with
    std::set<std::uint8_t> hangCommands;                // mailbox commands that never finish
    std::set<std::uint32_t> corruptBlocks;              // download block indices, each corrupted once
};

constexpr std::uint32_t kDefaultPartitionBytes = 1u << 20;
constexpr std::uint32_t kMinPartitionBytes = 16u << 10;
constexpr std::uint32_t kMaxPartitionBytes = 256u << 20;  // 65536 pages: page numbers are 16 bits

struct BoardOptions {
    std::uint32_t partitionBytes = kDefaultPartitionBytes;
    std::uint32_t busHz = 400000;    // 0: transfers take no wire time
    bool deviceLatency = true;       // false: the DSP answers at once and flash operations take no time
    std::uint32_t bootWindowMs = 500;
    std::string statsPath;           // the counters are written here when the bridge closes
    // The board is in its slot while this file exists; empty: always in.
    std::string presentPath;
    FaultPlan faults;
};

// Parses "FILE[,key=value...]" into the flash file's path and the options.
// On failure says in one line what was wrong.
bool ParseBoardValue(const std::string& bridgeValue, std::string* flashPath, BoardOptions* options,
                     std::string* error);

}  // namespace tervane::sim
