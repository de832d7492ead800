// The reliability campaign: a reference update of the real tool against the
// simulated board, then the same update again once for every bus transfer of
// it with a power cut there, with that transfer failing, and with a bit
// flipped in it; plus a device error for every mailbox command and every
// bootloader error code, every command never finishing, and every download
// block corrupted once. Each run is judged by the exit status, the banner and
// the board it leaves behind.
//
//   tervane_campaign [--every N] [--every-write M]
//
// --every N runs every Nth transfer of the power-cut and failed-transfer
// sweeps, --every-write M every Mth write transfer of the bit-flip sweep (a
// reduced sweep); the others are always run whole. Prints its figures as "key: value"
// lines and one "FINDING" line for each unsound run; exits 1 when there is any.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/register_bus.h"
#include "console/result_codes.h"
#include "protocol/dsp_registers.h"
#include "support/update_rig.h"

namespace tervane::testing {
namespace {

constexpr std::uint8_t kCommands[] = {CMD_GET_FLASH_INFO, CMD_GET_FLASH_STATUS, CMD_ERASE_PAGE,
                                      CMD_READ_PARTITION, CMD_WRITE_PAGE,      CMD_BEGIN_UPDATE,
                                      CMD_VERIFY_AND_COMMIT};
constexpr std::int32_t kBootloaderErrors[] = {
    BLERR_I2C_MESSAGE,     BLERR_CHECKSUM, BLERR_LENGTH, BLERR_TIMEOUT,         BLERR_UNSUPPORTED_FLASH,
    BLERR_NPROT,           BLERR_ERASE,    BLERR_WRITE,  BLERR_VERIFY,          BLERR_INVALID_COMMAND,
    BLERR_NOTHING_TO_DO,   BLERR_INVALID_SFS_HEADER,     BLERR_I2C_INTERNAL};

// The result the tool gives for a device error in a mailbox reply.
std::int32_t ResultOfDeviceError(std::int32_t error) {
    switch (error) {
        case BLERR_I2C_MESSAGE: return ZRERR_I2C_MESSAGE;
        case BLERR_UNSUPPORTED_FLASH: return ZRERR_UNSUPPORTED_FLASH;
        case BLERR_CHECKSUM: return ZRERR_DEVICE_REJECTED;
        default: return ZRERR_SEND_I2C_ERROR;
    }
}

// Which bit of a write transfer's data to flip: spread over the data of the
// transfer by a fixed mix of its number, so that the sweep is repeatable.
std::uint32_t FlipBit(std::uint64_t transfer) {
    std::uint64_t x = transfer * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint32_t>(x % (8 * kWriteBlockPieceBytes));
}

struct Tally {
    const char* key;
    std::uint64_t runs = 0;
    std::uint64_t succeeded = 0;  // exit 0: the fault was absorbed or came too late to matter
    std::uint64_t findings = 0;
};

class Campaign {
public:
    Campaign(UpdateRig& rig, std::uint64_t every, std::uint64_t everyWrite)
        : rig_(rig), every_(every), everyWrite_(everyWrite) {}

    bool Reference() {
        rig_.RestoreBaseline();
        const ToolOutcome run = rig_.Run({});
        const BoardCheck board = rig_.Check();
        const Judgement judgement = Judge(run, board, rig_.Old(), rig_.New());
        if (run.status != 0 || judgement.verdict != Verdict::kSound) {
            std::printf("FINDING reference update: exit %d %s\n%s", run.status, judgement.why.c_str(),
                        run.err.c_str());
            return false;
        }
        transfers_ = run.counters.transfers;
        writes_ = run.counters.writeTransfers;
        std::printf("reference_transfers: %llu\n", Count(run.counters.transfers));
        std::printf("reference_write_transfers: %llu\n", Count(run.counters.writeTransfers));
        std::printf("reference_read_transfers: %llu\n", Count(run.counters.readTransfers));
        std::printf("reference_poll_transfers: %llu\n", Count(run.counters.pollTransfers));
        std::printf("reference_wire_ms: %llu\n", Count(run.counters.wireNs / 1000000));
        std::printf("download_blocks: %u\n", Blocks());
        std::printf("sweep_every: %llu\n", Count(every_));
        std::printf("sweep_every_write: %llu\n", Count(everyWrite_));
        return true;
    }

    void PowerCuts() {
        Tally tally{"power_cut"};
        std::uint64_t bootable = 0;
        for (std::uint64_t n = 1; n <= transfers_; n += every_) {
            sim::FaultPlan faults;
            faults.cutAtTransfer = n;
            rig_.RestoreBaseline();
            const ToolOutcome run = rig_.Run(faults);
            const BoardCheck board = rig_.Check();
            if (board.booted) ++bootable;
            Judgement judgement = Judge(run, board, rig_.Old(), rig_.New());
            if (judgement.verdict == Verdict::kSound && run.status == 0)
                judgement = {Verdict::kFault, "exit 0 although the power was cut"};
            if (judgement.verdict == Verdict::kSound) {
                const ToolOutcome again = rig_.Run({});
                const BoardCheck after = rig_.Check();
                if (again.status != 0)
                    judgement = {Verdict::kFault, "the run after the cut failed with " + std::to_string(again.status)};
                else if (after.content != Content::kNew || after.booted != rig_.New().version)
                    judgement = {Verdict::kFault, "the run after the cut did not leave the new firmware booting"};
                else
                    judgement = Judge(again, after, rig_.Old(), rig_.New());
            }
            Note(tally, run, "cut at transfer " + std::to_string(n), judgement);
        }
        Report(tally);
        std::printf("power_cut_bootable: %llu\n", Count(bootable));
    }

    void FailedTransfers() {
        Tally tally{"failed_transfer"};
        for (std::uint64_t n = 1; n <= transfers_; n += every_) {
            sim::FaultPlan faults;
            faults.failTransfers.insert(n);
            Once(tally, faults, "transfer " + std::to_string(n) + " fails", nullptr);
        }
        Report(tally);
    }

    void FlippedBits() {
        Tally tally{"flipped_bit"};
        for (std::uint64_t n = 1; n <= writes_; n += everyWrite_) {
            sim::FaultPlan faults;
            faults.flipWrites[n] = FlipBit(n);
            Once(tally, faults, "bit " + std::to_string(FlipBit(n)) + " of write " + std::to_string(n) + " flipped",
                 nullptr);
        }
        Report(tally);
    }

    void DeviceErrors() {
        Tally tally{"device_error"};
        for (std::uint8_t command : kCommands) {
            for (std::int32_t error : kBootloaderErrors) {
                sim::FaultPlan faults;
                faults.commandErrors[command] = error;
                const std::int32_t expected = ResultOfDeviceError(error);
                Once(tally, faults,
                     "command " + std::to_string(command) + " answered with device error " + std::to_string(error),
                     &expected);
            }
        }
        Report(tally);
    }

    void Hangs() {
        Tally tally{"command_never_finishes"};
        for (std::uint8_t command : kCommands) {
            sim::FaultPlan faults;
            faults.hangCommands.insert(command);
            const std::int32_t expected = ZRERR_DEVICE_TIMEOUT;
            Once(tally, faults, "command " + std::to_string(command) + " never finishes", &expected);
        }
        Report(tally);
    }

    void CorruptBlocks() {
        Tally tally{"corrupt_download_block"};
        for (std::uint32_t block = 0; block < Blocks(); ++block) {
            sim::FaultPlan faults;
            faults.corruptBlocks.insert(block);
            const std::int32_t expected = 0;  // the block is sent again
            Once(tally, faults, "download block " + std::to_string(block) + " corrupted once", &expected);
        }
        Report(tally);
    }

    std::uint64_t Findings() const { return findings_; }

private:
    static unsigned long long Count(std::uint64_t n) { return n; }

    std::uint32_t Blocks() const {
        return (rig_.BootloaderBytes() + kBootloaderBlockBytes - 1) / kBootloaderBlockBytes;
    }

    // One run from the baseline, judged; with expected, the exit status must be that.
    void Once(Tally& tally, const sim::FaultPlan& faults, const std::string& what, const std::int32_t* expected) {
        rig_.RestoreBaseline();
        const ToolOutcome run = rig_.Run(faults);
        const BoardCheck board = rig_.Check();
        Judgement judgement = Judge(run, board, rig_.Old(), rig_.New());
        if (judgement.verdict == Verdict::kSound && expected != nullptr && run.status != *expected)
            judgement = {Verdict::kFault,
                         "exit " + std::to_string(run.status) + ", expected " + std::to_string(*expected)};
        Note(tally, run, what, judgement);
    }

    void Note(Tally& tally, const ToolOutcome& run, const std::string& what, const Judgement& judgement) {
        ++tally.runs;
        if (run.status == 0) ++tally.succeeded;
        if (judgement.verdict == Verdict::kFault) {
            ++tally.findings;
            ++findings_;
            std::printf("FINDING %s: %s: %s (exit %d)\n", tally.key, what.c_str(), judgement.why.c_str(),
                        run.status);
        }
        if (tally.runs % 500 == 0) std::fprintf(stderr, "%s: %llu runs\n", tally.key, Count(tally.runs));
    }

    static void Report(const Tally& tally) {
        std::printf("%s_runs: %llu\n", tally.key, Count(tally.runs));
        std::printf("%s_exit_0: %llu\n", tally.key, Count(tally.succeeded));
        std::printf("%s_findings: %llu\n", tally.key, Count(tally.findings));
        std::fflush(stdout);
    }

    UpdateRig& rig_;
    std::uint64_t every_;
    std::uint64_t everyWrite_;
    std::uint64_t transfers_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t findings_ = 0;
};

int Main(int argc, char** argv) {
    std::uint64_t every = 1;
    std::uint64_t everyWrite = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
            every = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--every-write") == 0 && i + 1 < argc) {
            everyWrite = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: tervane_campaign [--every N] [--every-write M]\n");
            return 2;
        }
    }
    if (every == 0) every = 1;
    if (everyWrite == 0) everyWrite = 1;

    const auto start = std::chrono::steady_clock::now();
    UpdateRig rig;
    if (!rig.Ok()) {
        std::fprintf(stderr, "tervane_campaign: %s\n", rig.Error().c_str());
        return 2;
    }
    Campaign campaign(rig, every, everyWrite);
    if (!campaign.Reference()) return 1;
    campaign.PowerCuts();
    campaign.FailedTransfers();
    campaign.FlippedBits();
    campaign.DeviceErrors();
    campaign.Hangs();
    campaign.CorruptBlocks();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("findings: %llu\n", static_cast<unsigned long long>(campaign.Findings()));
    std::printf("seconds: %lld\n", static_cast<long long>(seconds));
    return campaign.Findings() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tervane::testing

int main(int argc, char** argv) { return tervane::testing::Main(argc, argv); }
