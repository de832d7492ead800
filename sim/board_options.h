#pragma once
// How a simulated board is set up: flash size, bus rate, device latency,
// boot window, a counters file and the faults it injects. The same record
// serves the "sim:FILE[,key=value...]" bridge value and the tests.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tervane::sim {

struct FaultPlan {
    // Transfers are the I2C writes and reads the bridge puts on the wire,
    // counted from 1 since the board was opened, failed ones included.
    std::set<std::uint64_t> failTransfers;              // not acknowledged, no effect
    std::map<std::uint64_t, std::uint32_t> flipWrites;  // write transfer number (1-based among writes) -> data bit
    std::map<std::uint64_t, std::uint32_t> flipReads;   // read transfer number (1-based among reads) -> data bit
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
    FaultPlan faults;
};

// Parses "FILE[,key=value...]" into the flash file's path and the options.
// On failure says in one line what was wrong.
bool ParseBoardValue(const std::string& bridgeValue, std::string* flashPath, BoardOptions* options,
                     std::string* error);

}  // namespace tervane::sim
