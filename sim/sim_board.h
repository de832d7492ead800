// SPDX-License-Identifier: Apache-2.0
#pragma once
// The simulated DSP board: boot code, bootloader, two-partition SPI flash and
// firmware, behind the bridge driver's five control codes. It answers like
// hardware, including its failures, and takes its time from the platform
// clock: real time in the tool, virtual time in tests.
//
// It is written from the board's side: it shares the register map, the
// command codes and the checksum functions with the tool, never the tool's
// protocol, image or update logic.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "board_options.h"
#include "flash_file.h"
#include "platform/bridge_connection.h"

namespace tervane::sim {

// The host's window into the DSP's memory: register addresses beyond it are
// not acknowledged.
constexpr std::uint32_t kRamBytes = 0x2000;

// What went over the I2C wire. Polls are one-word reads of register 0 or 4
// (the status and boot-signal waits); framing is every bit of the other
// transfers that is not register data: start, stop, acknowledge, the slave
// address and the register address.
struct BusCounters {
    std::uint64_t transfers = 0;  // failed ones included
    std::uint64_t writeTransfers = 0;
    std::uint64_t readTransfers = 0;
    std::uint64_t pollTransfers = 0;  // also counted in readTransfers
    std::uint64_t failedTransfers = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t pollBytes = 0;
    std::uint64_t dataBits = 0;
    std::uint64_t framingBits = 0;
    std::uint64_t pollBits = 0;
    std::uint64_t dataNs = 0;  // wire time of each kind at the bus rate
    std::uint64_t framingNs = 0;
    std::uint64_t pollNs = 0;
    std::uint64_t wireNs = 0;  // all three
};

using FirmwareVersion = std::array<std::uint32_t, 4>;

class SimBoard : public platform::BridgeConnection {
public:
    // Opens the board on its flash file, created erased when missing. The
    // board starts as if just powered on: boot code running, boot window open;
    // or, when it has a presence file that does not exist, out of its slot.
    // An exclusive board holds its flash file against every other run.
    static std::unique_ptr<SimBoard> Open(const std::string& flashPath, const BoardOptions& options,
                                          std::string* error, bool exclusive = false);
    // Work the DSP has in hand goes on to its end, since closing the bridge
    // does not stop the board; then the counters go to the stats file, if any.
    ~SimBoard() override;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override;

    // For tests, the benchmark and the reliability campaign.
    const BoardOptions& Options() const { return options_; }
    FaultPlan& Faults() { return options_.faults; }  // may change while the board runs
    const BusCounters& Counters() const { return counters_; }
    // The flash as it stands now (work that is due is carried out first).
    std::span<const std::uint8_t> Partition(int partition);
    int ActivePartition();
    // Cuts the power now: RAM is lost, a flash operation in progress is left
    // half done, and every later transfer fails.
    void CutPower();
    bool PoweredOff() const { return phase_ == Phase::kPoweredOff; }
    // Whether the presence file said the board is out of its slot, at the
    // last control call.
    bool OutOfSlot() const { return outOfSlot_; }
    // Resets the board through its own bridge controls, lets the boot window
    // pass and asks the firmware for its version; none when no firmware boots.
    // Its transfers are counted like any other.
    std::optional<FirmwareVersion> BootAndReadVersion();

private:
    enum class Phase {
        kReset,       // reset line low
        kBootCode,    // 'C': the download can start
        kDownload,    // taking bootloader blocks
        kStopped,     // 'F' or 'A' shown until the next reset
        kBootloader,  // the mailbox
        kFirmware,    // the firmware starting or running
        kPoweredOff,
    };

    struct Event {
        std::uint64_t startNs;
        std::uint64_t endNs;
        std::function<void()> complete;
        std::function<void()> interrupt;  // flash operations: what a power cut mid-way leaves
        bool answer = false;              // puts the answer to a command or block into register 0
    };

    struct Reply {
        std::int32_t error = 0;
        std::uint32_t length = 0;             // reply length in bytes, header included
        std::vector<std::uint8_t> words;      // the reply from byte 8 on
        std::vector<std::uint8_t> payload;    // after the reply
    };

    SimBoard(std::unique_ptr<FlashFile> flash, const BoardOptions& options, bool inSlot);

    // The bus.
    bool I2cWrite(const std::uint8_t* buffer);
    bool I2cRead(const std::uint8_t* in, std::uint8_t* out);
    void DamageRead(std::uint64_t readNumber, std::uint32_t address, std::span<std::uint8_t> data);
    bool Acknowledged(std::uint8_t slave, bool addressInWindow);
    void ChargeWire(std::uint64_t dataBits, std::uint64_t framingBits, bool poll);
    void Gpio(const std::uint8_t* bytes);
    // Takes the board out of its slot, or puts it in afresh, as its presence
    // file says.
    void FollowSlot();
    void LoadFlash();

    // Time.
    static std::uint64_t NowNs();
    std::uint64_t Latency(std::uint64_t ns) const { return options_.deviceLatency ? ns : 0; }
    void Schedule(Event event);
    void Advance(std::uint64_t now);
    void ClearRam();

    // Boot code, download and firmware.
    void ReleaseReset(std::uint64_t now);
    void OnRegister0(std::uint64_t now);
    void EndBootWindow(std::uint64_t at);
    void OnDownloadWord(std::uint64_t now);
    void TakeBlock(std::uint64_t now);
    void OnFirmwareWord(std::uint64_t now);

    // Bootloader.
    void OnCommand(std::uint64_t now);
    Reply Execute(std::uint8_t code, std::uint64_t* t);
    Reply ErasePage(std::uint64_t* t);
    Reply ReadPartition(std::uint64_t* t);
    Reply WritePage(std::uint64_t* t);
    Reply BeginUpdate(std::uint64_t* t);
    Reply VerifyAndCommit(std::uint64_t* t);
    void PostReply(std::uint64_t at, std::uint8_t code, std::uint8_t sequence, Reply reply);
    std::uint32_t PartitionPages() const { return options_.partitionBytes / 4096; }
    std::uint32_t PageOffset(int partition, std::uint32_t page) const;
    std::uint64_t ScheduleErase(std::uint64_t at, std::uint32_t offset);
    std::uint64_t ScheduleProgram(std::uint64_t at, std::uint32_t offset, std::span<const std::uint8_t> data);

    // BootAndReadVersion's own accesses.
    std::optional<std::uint32_t> ReadWord(std::uint32_t address);
    void WriteWord(std::uint32_t address, std::uint32_t value);

    std::unique_ptr<FlashFile> flash_;
    BoardOptions options_;
    BusCounters counters_;
    Phase phase_ = Phase::kBootCode;
    bool outOfSlot_ = false;
    std::vector<std::uint8_t> ram_;
    std::deque<Event> schedule_;
    bool busy_ = false;  // a block, bootloader start or command in hand
    // The host has not read register 0 since the DSP took its command or
    // block: the answer waits for that read, so that at least one poll finds
    // the host's own word, however fast the DSP is.
    bool answerAfterPoll_ = false;

    // The bridge's read buffer: what the last read handed to the host.
    std::array<std::uint8_t, platform::kI2cMaxReadBytes> lastRead_{};
    // The bit of the DSP's memory (address * 8 + bit) that the next read
    // covering it flips a second time.
    std::optional<std::uint64_t> secondFlip_;

    std::uint32_t nextBlock_ = 0;
    std::vector<std::uint8_t> received_;
    std::set<std::uint32_t> corrupted_;

    std::uint8_t expectedSequence_ = 0;
    bool updateOpen_ = false;
    int target_ = 0;
    std::vector<std::uint8_t> newHeader_;  // words 0 to 64 of image pages 0 and 1

    bool firmwareRunning_ = false;
    FirmwareVersion version_{};
};

// The "sim:" bridge: FILE[,key=value...].
std::unique_ptr<platform::BridgeConnection> OpenSimBridge(const std::string& rest, std::string* error);
// The value read as OpenSimBridge reads it; the flash file is not touched.
bool CheckSimValue(const std::string& rest, std::string* error);

}  // namespace tervane::sim
