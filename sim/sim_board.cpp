// SPDX-License-Identifier: Apache-2.0
// The board's bus, clock, reset line, power and counters.

#include "sim_board.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "bridge/bridge_device.h"
#include "byte_order.h"
#include "firmware_check.h"
#include "platform/clock.h"
#include "protocol/dsp_registers.h"

namespace tervane::sim {
namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;
constexpr std::uint32_t kRegisterAddressBytes = 2;
// Bits on the wire: each byte is followed by its acknowledge bit.
constexpr std::uint64_t kBitsPerByte = 9;
constexpr std::uint64_t kStartStopBits = 2;
constexpr std::uint64_t kRepeatedStartBits = 1;
// A transfer nobody acknowledges: start, the slave address and its NACK, stop.
constexpr std::uint64_t kUnacknowledgedBits = kStartStopBits + kBitsPerByte;

// An empty presence path means the board is in its slot. Otherwise the file's existence decides,
// and the error_code overload of exists does not throw: a path that cannot be checked counts as
// absent.
bool InSlot(const BoardOptions& options) {
    std::error_code error;
    return options.presentPath.empty() || std::filesystem::exists(options.presentPath, error);
}

}  // namespace

std::unique_ptr<SimBoard> SimBoard::Open(const std::string& flashPath, const BoardOptions& options,
                                         std::string* error, bool exclusive) {
    const bool inSlot = InSlot(options);
    // The file spans both partitions, hence twice partitionBytes. A board out of its slot opens
    // the file without loading it; FollowSlot loads it on insertion, or LoadFlash when a caller
    // asks for the contents first.
    std::unique_ptr<FlashFile> flash =
        FlashFile::Open(flashPath, 2 * options.partitionBytes, error, exclusive, /*load=*/inSlot);
    if (!flash) return nullptr;
    return std::unique_ptr<SimBoard>(new SimBoard(std::move(flash), options, inSlot));
}

// A board in its slot starts through ReleaseReset, the same path a rising reset line takes, so
// power-on and reset share one boot sequence.
SimBoard::SimBoard(std::unique_ptr<FlashFile> flash, const BoardOptions& options, bool inSlot)
    : flash_(std::move(flash)), options_(options), outOfSlot_(!inSlot), ram_(kRamBytes, 0) {
    if (inSlot)
        ReleaseReset(NowNs());
    else
        phase_ = Phase::kPoweredOff;
}

SimBoard::~SimBoard() {
    // With no more reads to come, an answer still waiting for its poll would stay at the head of
    // the schedule and hold back the events behind it. Clearing the flag first lets Advance run
    // the schedule to its end, including events that completions add on the way.
    answerAfterPoll_ = false;
    if (phase_ != Phase::kPoweredOff) Advance(std::numeric_limits<std::uint64_t>::max());
    if (options_.statsPath.empty()) return;
    std::FILE* file = std::fopen(options_.statsPath.c_str(), "w");
    if (file == nullptr) return;
    const BusCounters& c = counters_;
    std::fprintf(file,
                 "bus_hz=%" PRIu32 "\ntransfers=%" PRIu64 "\nwrite_transfers=%" PRIu64 "\nread_transfers=%" PRIu64
                 "\npoll_transfers=%" PRIu64 "\nfailed_transfers=%" PRIu64 "\ndata_bytes=%" PRIu64
                 "\npoll_bytes=%" PRIu64 "\ndata_bits=%" PRIu64 "\nframing_bits=%" PRIu64 "\npoll_bits=%" PRIu64
                 "\ndata_ns=%" PRIu64 "\nframing_ns=%" PRIu64 "\npoll_ns=%" PRIu64 "\nwire_ns=%" PRIu64 "\n",
                 options_.busHz, c.transfers, c.writeTransfers, c.readTransfers, c.pollTransfers,
                 c.failedTransfers, c.dataBytes, c.pollBytes, c.dataBits, c.framingBits, c.pollBits, c.dataNs,
                 c.framingNs, c.pollNs, c.wireNs);
    std::fclose(file);
}

bool SimBoard::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                       std::uint32_t* returned) {
    if (returned) *returned = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    if (bytes == nullptr) return false;
    // The presence file is looked at before the code is dispatched, so a board just taken out
    // already fails this very call.
    FollowSlot();
    bool done = false;
    switch (code) {
        case platform::kIoctlI2cWrite:
            done = inSize == platform::kI2cWriteBufferSize && I2cWrite(bytes);
            break;
        case platform::kIoctlI2cRead:
            // The input and output may be the same buffer, as in ReadWord: I2cRead takes what it
            // needs from the request before it writes the data.
            done = inSize == platform::kI2cReadBufferSize && out != nullptr &&
                   outSize >= platform::kI2cReadBufferSize &&
                   I2cRead(bytes, static_cast<std::uint8_t*>(out));
            break;
        // A well-formed GPIO request succeeds even when Gpio ignores it, for instance with the
        // power off. It returns here, so the returned size stays 0.
        case platform::kIoctlGpioWrite:
            if (inSize != platform::kGpioBufferSize) return false;
            Gpio(bytes);
            return true;
        case platform::kIoctlGpioAux:
            return inSize == platform::kGpioBufferSize;
        case platform::kIoctlSetOption:
            return inSize == platform::kOptionBufferSize;
        default:
            return false;
    }
    if (done && returned) *returned = outSize;
    return done;
}

// Decides whether the slave answers, and numbers the transfer from 1 across reads and writes
// together. Each transfer that passes the size checks comes through here once, which keeps the
// numbers in the fault plan meaningful.
bool SimBoard::Acknowledged(std::uint8_t slave, bool addressInWindow) {
    const std::uint64_t number = ++counters_.transfers;
    // The cut comes before the decision below, so the transfer that triggers it is itself the
    // first to fail.
    if (options_.faults.cutAtTransfer == number && phase_ != Phase::kPoweredOff) CutPower();
    const bool acknowledged = phase_ != Phase::kPoweredOff && phase_ != Phase::kReset &&
                              slave == kDspSlaveAddress && addressInWindow &&
                              options_.faults.failTransfers.count(number) == 0;
    if (!acknowledged) {
        ++counters_.failedTransfers;
        // A failed transfer still takes wire time: 2 + 9 = 11 bits, which is 110 microseconds at
        // 100 kHz.
        ChargeWire(0, kUnacknowledgedBits, false);
    }
    return acknowledged;
}

bool SimBoard::I2cWrite(const std::uint8_t* buffer) {
    const std::uint32_t n = buffer[1];
    // An oversized request is refused before anything is counted, so it shifts no transfer number
    // in the fault plan.
    if (n > platform::kI2cMaxWriteBytes) return false;
    // Writes have their own numbering, used by flipWrites; failTransfers and cutAtTransfer go by
    // the common number from Acknowledged.
    const std::uint64_t writeNumber = ++counters_.writeTransfers;
    const std::uint8_t* sent = buffer + platform::kI2cWriteDataOffset;
    // A write too short to carry a register address is acknowledged and changes nothing.
    const std::uint32_t count = n >= kRegisterAddressBytes ? n - kRegisterAddressBytes : 0;
    // The register address travels high byte first: 0x12, 0x34 is register 0x1234.
    const std::uint32_t address = n >= kRegisterAddressBytes ? static_cast<std::uint32_t>(sent[0]) << 8 | sent[1] : 0;
    // The end of the write is checked, not just its start: four bytes at 0x1FFC end at 0x2000 and
    // fit, four at 0x1FFD do not.
    if (!Acknowledged(buffer[0], address + count <= kRamBytes)) return false;
    // With n = 6 the wire carries 2 + 9 * 7 = 65 bits: 32 of register data and 33 of framing.
    ChargeWire(8 * count, kStartStopBits + kBitsPerByte * (1 + n) - 8 * count, false);
    // The wire time has passed by now, so work that fell due during the transfer is finished
    // before the new bytes reach memory.
    Advance(NowNs());
    // Besides ending an address-only write, this keeps the modulo below from dividing by zero.
    if (count == 0) return true;

    // The fault is applied to a copy, since the caller's buffer must stay as it was sent.
    std::uint8_t data[platform::kI2cMaxWriteBytes];
    std::memcpy(data, sent + kRegisterAddressBytes, count);
    if (auto flip = options_.faults.flipWrites.find(writeNumber); flip != options_.faults.flipWrites.end()) {
        // The planned bit wraps to the size of the write: bit 37 of a four-byte write becomes bit
        // 5, in byte 0.
        const std::uint32_t bit = flip->second % (8 * count);
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    std::memcpy(ram_.data() + address, data, count);
    // The DSP watches register 0; the host writes it last in every exchange.
    if (address < 4) OnRegister0(NowNs());
    return true;
}

bool SimBoard::I2cRead(const std::uint8_t* in, std::uint8_t* out) {
    const std::uint32_t a = in[1];
    const std::uint32_t r = in[platform::kI2cReadCountOffset];
    if (a > platform::kI2cMaxAddressBytes || r > platform::kI2cMaxReadBytes) return false;
    const std::uint64_t readNumber = ++counters_.readTransfers;
    const std::uint32_t address = static_cast<std::uint32_t>(in[2]) << 8 | in[3];
    // An address that is not exactly two bytes long is not acknowledged, but unlike an oversized
    // request it is counted and charged.
    if (!Acknowledged(in[0], a == kRegisterAddressBytes && address + r <= kRamBytes)) return false;
    // Only whole-word reads of these two registers count as polls; a longer read starting at the
    // same place is ordinary data.
    const bool poll = r == 4 && (address == kRegMailbox || address == kRegBootSignal);
    // The slave address goes out twice, before the register address and after the repeated start.
    // For a = 2 and r = 4 that makes 3 + 9 * 8 = 75 bits, 43 of them framing.
    ChargeWire(8 * r, kStartStopBits + kRepeatedStartBits + kBitsPerByte * (2 + a + r) - 8 * r, poll);
    Advance(NowNs());
    std::uint8_t* data = out + platform::kI2cReadDataOffset;
    std::memcpy(data, ram_.data() + address, r);
    // Cleared only after the copy, so this read still returns the host's own word; the answer can
    // land at a later Advance.
    if (address < 4 && r > 0) answerAfterPoll_ = false;
    if (r > 0) DamageRead(readNumber, address, std::span(data, r));
    return true;
}

// The damage is on the wire or in the bridge: what the DSP holds stays as it is.
void SimBoard::DamageRead(std::uint64_t readNumber, std::uint32_t address, std::span<std::uint8_t> data) {
    const FaultPlan& faults = options_.faults;
    const std::uint32_t bits = static_cast<std::uint32_t>(8 * data.size());
    const auto flip = [&](std::uint32_t bit) { data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8)); };
    // The order of the faults matters: stale data replaces the true bytes first, flips act on the
    // result, and a stuck window overrides both.
    if (faults.staleReads.count(readNumber) != 0) std::copy_n(lastRead_.begin(), data.size(), data.begin());
    if (auto single = faults.flipReads.find(readNumber); single != faults.flipReads.end()) flip(single->second % bits);
    if (auto twice = faults.flipReadsTwice.find(readNumber); twice != faults.flipReadsTwice.end()) {
        const std::uint32_t bit = twice->second % bits;
        flip(bit);
        // The bit is kept as a position in the DSP's memory, so a later read with another start
        // address can hit it: bit 5 of a read at 0x10 is 8 * 16 + 5 = 133. The else below keeps
        // this same read from using it up at once.
        secondFlip_ = 8 * static_cast<std::uint64_t>(address) + bit;
    } else if (secondFlip_ && *secondFlip_ >= 8ull * address && *secondFlip_ < 8ull * address + bits) {
        flip(static_cast<std::uint32_t>(*secondFlip_ - 8ull * address));
        secondFlip_.reset();
    }
    for (const auto& [first, window] : faults.stuckReads) {
        // The first test also guards the unsigned subtraction. A window of 3 reads from number 10
        // covers reads 10, 11 and 12.
        if (readNumber >= first && readNumber - first < window.reads) std::fill(data.begin(), data.end(), window.value);
    }
    // The damaged bytes are what gets remembered, because a stale read repeats what the host was
    // handed. A shorter read leaves the tail of the previous one in place.
    std::copy(data.begin(), data.end(), lastRead_.begin());
}

// Books the bits and lets their time pass on the platform clock. A bus rate of 0 makes the wire
// take no time, while bits and bytes are still counted.
void SimBoard::ChargeWire(std::uint64_t dataBits, std::uint64_t framingBits, bool poll) {
    const std::uint64_t hz = options_.busHz;
    // Data and framing are rounded separately and then summed, so wireNs equals the three kinds
    // added up. At 400 kHz, 32 data bits take 80000 ns and 33 framing bits 82500 ns.
    const std::uint64_t dataNs = hz ? dataBits * kNsPerSecond / hz : 0;
    const std::uint64_t framingNs = hz ? framingBits * kNsPerSecond / hz : 0;
    if (poll) {
        ++counters_.pollTransfers;
        counters_.pollBytes += dataBits / 8;
        counters_.pollBits += dataBits + framingBits;
        counters_.pollNs += dataNs + framingNs;
    } else {
        counters_.dataBytes += dataBits / 8;
        counters_.dataBits += dataBits;
        counters_.framingBits += framingBits;
        counters_.dataNs += dataNs;
        counters_.framingNs += framingNs;
    }
    counters_.wireNs += dataNs + framingNs;
    if (dataNs + framingNs > 0) platform::PassTime(dataNs + framingNs);
}

void SimBoard::Gpio(const std::uint8_t* bytes) {
    // Other commands and lines are accepted without effect, and a board without power does not see
    // its reset line.
    if (bytes[0] != kGpioResetCommand || bytes[1] != kGpioResetLine || phase_ == Phase::kPoweredOff) return;
    const bool high = (bytes[2] & kGpioResetLine) != 0;
    const std::uint64_t now = NowNs();
    Advance(now);
    // Only a change of level acts: holding the line low again, or high again, leaves the board as
    // it is.
    if (!high && phase_ != Phase::kReset) {
        // The DSP stops at once; the flash chip finishes the operation it was given.
        if (!schedule_.empty() && schedule_.front().interrupt && schedule_.front().startNs < now)
            schedule_.front().complete();
        // Whatever is still queued, answers included, belongs to the DSP that was just stopped and
        // must not fire after the reset.
        schedule_.clear();
        ClearRam();
        phase_ = Phase::kReset;
    } else if (high && phase_ == Phase::kReset) {
        ReleaseReset(now);
    }
}

void SimBoard::FollowSlot() {
    // The two sides are equal when the presence file agrees with the recorded state, and then
    // there is nothing to do.
    if (options_.presentPath.empty() || InSlot(options_) == !outOfSlot_) return;
    if (!outOfSlot_) {
        // Taken out, the board loses its power as a cut would leave it.
        if (phase_ != Phase::kPoweredOff) CutPower();
        outOfSlot_ = true;
        return;
    }
    // Put in afresh: it powers up from what its flash holds now.
    std::string error;
    if (!flash_->Load(&error)) return;  // out until the file can be read
    // The state changes only after a successful load, so a failed one is tried again at the next
    // control call.
    outOfSlot_ = false;
    ClearRam();
    ReleaseReset(NowNs());
}

// Loads the flash on demand for a board that opened out of its slot. The error is dropped; callers
// ask Loaded() instead.
void SimBoard::LoadFlash() {
    std::string error;
    if (!flash_->Loaded()) flash_->Load(&error);
}

void SimBoard::CutPower() {
    const std::uint64_t now = NowNs();
    Advance(now);
    // Unlike a reset, a cut runs the interrupt handler in place of the completion. An operation
    // that has not started by now leaves no trace.
    if (!schedule_.empty() && schedule_.front().interrupt && schedule_.front().startNs < now)
        schedule_.front().interrupt();
    schedule_.clear();
    ClearRam();
    phase_ = Phase::kPoweredOff;
}

// Forgets what the DSP holds in memory. The phase and the schedule are left to the caller, and the
// counters and the bridge's read buffer survive, as they are not part of the DSP.
void SimBoard::ClearRam() {
    std::fill(ram_.begin(), ram_.end(), 0);
    busy_ = false;
    answerAfterPoll_ = false;
    nextBlock_ = 0;
    received_.clear();
    updateOpen_ = false;
    newHeader_.clear();
    firmwareRunning_ = false;
}

std::uint64_t SimBoard::NowNs() {
    const auto counter = static_cast<std::uint64_t>(platform::QueryPerformanceCounter());
    const auto frequency = static_cast<std::uint64_t>(platform::QueryPerformanceFrequency());
    // Whole seconds and the remainder are converted apart, because counter * 1e9 would overflow 64
    // bits after about half an hour at 10 MHz. There, 25000000 ticks give 2 s plus 500000000 ns.
    return counter / frequency * kNsPerSecond + counter % frequency * kNsPerSecond / frequency;
}

void SimBoard::Schedule(Event event) {
    // upper_bound puts an event behind those with the same end time, so equal times run in the
    // order they were scheduled.
    auto at = std::upper_bound(schedule_.begin(), schedule_.end(), event.endNs,
                               [](std::uint64_t end, const Event& e) { return end < e.endNs; });
    schedule_.insert(at, std::move(event));
}

void SimBoard::Advance(std::uint64_t now) {
    // The front is read afresh on each pass, since a completion may schedule more work that is
    // already due. An answer waiting for its poll stops the loop, and later events wait behind it
    // to keep their order.
    while (!schedule_.empty() && schedule_.front().endNs <= now &&
           !(schedule_.front().answer && answerAfterPoll_)) {
        // The event leaves the queue before it runs, because its completion may insert into the
        // same queue.
        Event event = std::move(schedule_.front());
        schedule_.pop_front();
        event.complete();
    }
}

std::span<const std::uint8_t> SimBoard::Partition(int partition) {
    // A powered-off board has nothing to advance: CutPower has already settled and emptied the
    // schedule.
    if (phase_ != Phase::kPoweredOff) Advance(NowNs());
    LoadFlash();
    // An empty span tells the caller that the flash could not be read.
    if (!flash_->Loaded()) return {};
    return flash_->Bytes().subspan(static_cast<std::size_t>(partition) * options_.partitionBytes,
                                   options_.partitionBytes);
}

int SimBoard::ActivePartition() {
    if (phase_ != Phase::kPoweredOff) Advance(NowNs());
    LoadFlash();
    if (!flash_->Loaded()) return 0;
    return sim::ActivePartition(flash_->Bytes(), options_.partitionBytes);
}

std::optional<std::uint32_t> SimBoard::ReadWord(std::uint32_t address) {
    std::uint8_t buffer[platform::kI2cReadBufferSize] = {kDspSlaveAddress, kRegisterAddressBytes,
                                                          static_cast<std::uint8_t>(address >> 8),
                                                          static_cast<std::uint8_t>(address)};
    buffer[platform::kI2cReadCountOffset] = 4;
    // The read goes through Control like the host's own, so it costs wire time, counts in the
    // statistics and can meet planned faults.
    if (!Control(platform::kIoctlI2cRead, buffer, sizeof buffer, buffer, sizeof buffer, nullptr)) return std::nullopt;
    return GetU32(buffer + platform::kI2cReadDataOffset);
}

void SimBoard::WriteWord(std::uint32_t address, std::uint32_t value) {
    std::uint8_t buffer[platform::kI2cWriteBufferSize] = {kDspSlaveAddress, kRegisterAddressBytes + 4,
                                                           static_cast<std::uint8_t>(address >> 8),
                                                           static_cast<std::uint8_t>(address)};
    PutU32(buffer + platform::kI2cWriteDataOffset + kRegisterAddressBytes, value);
    Control(platform::kIoctlI2cWrite, buffer, sizeof buffer, buffer, sizeof buffer, nullptr);
}

std::optional<FirmwareVersion> SimBoard::BootAndReadVersion() {
    constexpr std::uint64_t kMs = 1000000;
    constexpr int kBootPolls = 400;
    const std::uint8_t low[] = {kGpioResetCommand, kGpioResetLine, kGpioLevelLow};
    const std::uint8_t high[] = {kGpioResetCommand, kGpioResetLine, kGpioLevelHigh};
    Control(platform::kIoctlGpioWrite, low, sizeof low, nullptr, 0, nullptr);
    platform::PassTime(kMs);
    Control(platform::kIoctlGpioWrite, high, sizeof high, nullptr, 0, nullptr);
    // No download is started while the window is open, so the board goes on to boot from its
    // flash.
    platform::PassTime(options_.bootWindowMs * kMs);
    bool booted = false;
    for (int poll = 0; poll < kBootPolls && !booted; ++poll) {
        platform::PassTime(kBootPollPauseUs * 1000);
        booted = ReadWord(kRegBootSignal) == kBootSignal;
    }
    if (!booted) return std::nullopt;
    WriteWord(kRegVersionQuery, kVersionQueryWord1);
    // The mailbox word goes last: writing register 0 is what makes the DSP look at the query, so
    // the first word must already be in place.
    WriteWord(kRegMailbox, kVersionQueryWord2);
    for (int poll = 0; poll < kVersionPollLimit; ++poll) {
        platform::PassTime(kPollPauseUs * 1000);
        const std::optional<std::uint32_t> status = ReadWord(kRegMailbox);
        // A failed read here costs one poll and no more, while a failed read of a version word
        // below gives up the whole query.
        if (!status || (*status & kVersionReplyReadyBit) == 0 ||
            (*status & kVersionReplyLengthMask) != kVersionReplyLength)
            continue;
        FirmwareVersion version;
        for (int i = 0; i < 4; ++i) {
            const std::optional<std::uint32_t> word = ReadWord(kRegVersionWords[i]);
            if (!word) return std::nullopt;
            version[i] = *word;
        }
        return version;
    }
    return std::nullopt;
}

// Parses into throwaway variables, so a value is accepted here exactly when OpenSimBridge could
// parse it.
bool CheckSimValue(const std::string& rest, std::string* error) {
    std::string path;
    BoardOptions options;
    return ParseBoardValue(rest, &path, &options, error);
}

std::unique_ptr<platform::BridgeConnection> OpenSimBridge(const std::string& rest, std::string* error) {
    std::string path;
    BoardOptions options;
    if (!ParseBoardValue(rest, &path, &options, error)) return nullptr;
    // A run holds its board's flash for itself, as it would hold a real bridge.
    std::unique_ptr<SimBoard> board = SimBoard::Open(path, options, error, /*exclusive=*/true);
    // rfind from position 0 tests only the start of the text, so a message that already has the
    // prefix does not get it twice.
    if (!board && error->rfind("sim: ", 0) != 0) *error = "sim: " + *error;
    return board;
}

}  // namespace tervane::sim
