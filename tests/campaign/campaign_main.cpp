// The reliability campaign: a reference update of the real tool against the
// simulated board, then the same update again once for every bus transfer of
// it with a power cut there, with that transfer failing, and with a bit
// flipped in it; plus a device error for every mailbox command and every
// bootloader error code, every command never finishing, and every download
// block corrupted once. Then the read faults: for every read transfer of the
// reference update, with and without -e, a flip of each bit there that steers
// a decision (status letters, done and error flags, reply words, partition
// tags, storage fields, magic number, boot signal, version words) and of one
// other bit; a done flag set in every poll that still finds the command; and
// the same over the refused runs of two images that the magic-number and
// storage-size checks must stop. Each run is judged by the exit status, the
// banner, what was written and the board it leaves behind.
//
//   tervane_campaign [--every N] [--every-write M] [--every-read R] [--every-poll P]
//
// --every N runs every Nth transfer of the power-cut and failed-transfer
// sweeps, --every-write M every Mth write transfer of the bit-flip sweep,
// --every-read R every Rth read flip of the read sweeps and --every-poll P
// every Pth flip of a poll of a wait (a reduced sweep); the others are always
// run whole. Prints its figures as "key: value" lines and one "FINDING" line
// for each unsound run; exits 1 when there is any.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bridge/register_bus.h"
#include "console/result_codes.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"
#include "support/bus_transcript.h"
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

// Which bit of a transfer's data to flip: spread over the data of the
// transfer by a fixed mix of its number, so that the sweep is repeatable (a
// read takes it modulo its own size).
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
    std::map<Finding, std::uint64_t> byClass;
};

// One bit of one read transfer to flip, and what that bit is.
struct ReadFlip {
    std::uint64_t read;
    std::uint32_t bit;
    std::string what;
    bool poll;  // a poll of a wait, one of many alike
};

struct Field {
    const char* name;
    std::uint32_t offset;  // in the partition header
    std::vector<std::uint32_t> bits;
};

// The fields of a partition header the tool decides on, with the bits whose
// flip turns them into another answer: "SFSE" into "RFSE"; a storage range
// into none (28 ^ 16 = 12 pages) or another; a magic number into another.
const Field kHeaderFields[] = {
    {"partition tag", 0, {0, 30}},
    {"sizePages", kHeaderSizePages, {0, 4, 15}},
    {"storageBoundaryPage", kHeaderStorageBoundaryPage, {0, 3, 15}},
    {"magicNumber", kHeaderMagicNumber, {0, 31}},
};

std::vector<ReadFlip> FlipsOf(const std::vector<ReadInfo>& reads) {
    std::vector<ReadFlip> flips;
    for (const ReadInfo& read : reads) {
        const bool mailbox = read.kind != ReadKind::kBootStatus && read.kind != ReadKind::kBootSignal &&
                             read.kind != ReadKind::kVersionStatus && read.kind != ReadKind::kVersionWord &&
                             read.kind != ReadKind::kOther;
        const std::string where = " of read " + std::to_string(read.number) + " (" + ReadKindName(read.kind) +
                                  (mailbox ? ", command " + std::to_string(read.command) : "") + ", address " +
                                  std::to_string(read.address) + ")";
        std::vector<std::uint32_t> bits;
        const auto add = [&](std::uint32_t bit, const std::string& what, bool poll = false) {
            if (bit >= 8 * read.bytes || std::find(bits.begin(), bits.end(), bit) != bits.end()) return;
            bits.push_back(bit);
            flips.push_back({read.number, bit, "bit " + std::to_string(bit) + " (" + what + ")" + where, poll});
        };
        switch (read.kind) {
            case ReadKind::kBootStatus:
                for (std::uint32_t bit = 0; bit < 8; ++bit) add(bit, "status letter");
                break;
            case ReadKind::kIdlePoll:
                add(7, "done flag", true);
                add(0, "idle word", true);
                break;
            case ReadKind::kBusyPoll: add(7, "done flag set too early", true); break;
            case ReadKind::kDonePoll:
                add(6, "error flag");
                add(7, "done flag");
                break;
            case ReadKind::kReply:
                if (read.address == kRegMailbox) {
                    add(6, "error flag");
                    add(7, "done flag");
                }
                if (read.address <= kReplyWord && read.address + read.bytes >= kReplyWord + 4) {
                    const std::uint32_t at = 8 * (kReplyWord - read.address);
                    for (std::uint32_t bit : {0u, 1u, 31u}) add(at + bit, "reply word");
                }
                break;
            case ReadKind::kReplyPayload:
                for (const Field& field : kHeaderFields) {
                    if (field.offset < read.payloadOffset || field.offset >= read.payloadOffset + read.bytes) continue;
                    for (std::uint32_t bit : field.bits) add(8 * (field.offset - read.payloadOffset) + bit, field.name);
                }
                break;
            case ReadKind::kBootSignal:
                add(0, "boot signal", true);
                add(31, "boot signal", true);
                break;
            case ReadKind::kVersionStatus:
                add(31, "version ready bit");
                add(2, "version reply length");
                break;
            case ReadKind::kVersionWord:
                add(0, "version word");
                add(31, "version word");
                break;
            default: break;
        }
        if (read.kind != ReadKind::kBusyPoll && read.bytes > 0) add(FlipBit(read.number) % (8 * read.bytes), "other");
    }
    return flips;
}

class Campaign {
public:
    Campaign(UpdateRig& rig, std::uint64_t every, std::uint64_t everyWrite, std::uint64_t everyRead,
             std::uint64_t everyPoll)
        : rig_(rig), every_(every), everyWrite_(everyWrite), everyRead_(everyRead),
          everyPoll_(everyPoll) {}

    bool Reference() {
        rig_.RestoreBaseline();
        const ToolOutcome run = rig_.Run({});
        const BoardCheck board = rig_.Check();
        const Judgement judgement = Judge(run, board, rig_.Old(), rig_.New(), rig_.Expect());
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
        std::printf("sweep_every_read: %llu\n", Count(everyRead_));
        std::printf("sweep_every_poll: %llu\n", Count(everyPoll_));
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
            Judgement judgement = Judge(run, board, rig_.Old(), rig_.New(), rig_.Expect());
            if (judgement.verdict == Verdict::kSound && run.status == 0)
                judgement = {Verdict::kFault, Finding::kFalseSuccess, "exit 0 although the power was cut"};
            if (judgement.verdict == Verdict::kSound) {
                const ToolOutcome again = rig_.Run({});
                const BoardCheck after = rig_.Check();
                if (again.status != 0)
                    judgement = {Verdict::kFault, Finding::kUnrecoverable,
                                 "the run after the cut failed with " + std::to_string(again.status)};
                else
                    judgement = Judge(again, after, rig_.Old(), rig_.New(), rig_.Expect());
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

    // Every read flip of a fault-free update, judged as one whose verdict
    // the damaged read must not change.
    void ReadFlips(UpdateRig& rig, const char* key) {
        Tally tally{key};
        rig.RestoreBaseline();
        const ToolOutcome reference = rig.Run({});
        const std::vector<ReadInfo> reads = ReadsOf(reference.transcript);
        if (reference.status != 0 || reads.size() != reference.counters.readTransfers) {
            std::printf("FINDING %s: the reference update exited %d with %zu reads seen of %llu\n", key,
                        reference.status, reads.size(), Count(reference.counters.readTransfers));
            ++findings_;
            return;
        }
        Expectation expect = rig.Expect();
        expect.verdictHolds = true;
        Flips(rig, tally, FlipsOf(reads), Candidate::kNew, expect);
        Report(tally);
    }

    // An image the checks must refuse: its refused run, then every read flip of it.
    void Refusals(Candidate candidate, std::int32_t refusal, const char* key) {
        Tally tally{key};
        rig_.RestoreBaseline();
        const ToolOutcome reference = rig_.Run({}, candidate);
        const BoardCheck board = rig_.Check();
        const Expectation expect = rig_.Expect(candidate);
        Judgement judgement = Judge(reference, board, rig_.Old(), rig_.New(), expect);
        if (judgement.verdict == Verdict::kSound && reference.status != refusal)
            judgement = {Verdict::kFault, Finding::kWrongReport,
                         "exit " + std::to_string(reference.status) + ", expected " + std::to_string(refusal)};
        Note(tally, reference, "no fault", judgement);
        Flips(rig_, tally, FlipsOf(ReadsOf(reference.transcript)), candidate, expect);
        Report(tally);
    }

    std::uint64_t Findings() const { return findings_; }

    void ReportClasses() const {
        for (Finding finding : kAllFindings) {
            std::uint64_t n = 0;
            for (const Tally& tally : tallies_) {
                const auto it = tally.byClass.find(finding);
                const std::uint64_t count = it == tally.byClass.end() ? 0 : it->second;
                std::printf("%s_%s: %llu\n", tally.key, FindingName(finding), Count(count));
                n += count;
            }
            std::printf("all_%s: %llu\n", FindingName(finding), Count(n));
        }
    }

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
        Judgement judgement = Judge(run, board, rig_.Old(), rig_.New(), rig_.Expect());
        if (judgement.verdict == Verdict::kSound && expected != nullptr && run.status != *expected)
            judgement = {Verdict::kFault, Finding::kWrongReport,
                         "exit " + std::to_string(run.status) + ", expected " + std::to_string(*expected)};
        Note(tally, run, what, judgement);
    }

    // The flips the stride keeps: every everyPoll_th of the polls of a wait,
    // every everyRead_th of the others.
    void Flips(UpdateRig& rig, Tally& tally, const std::vector<ReadFlip>& flips, Candidate candidate,
               const Expectation& expect) {
        std::uint64_t polls = 0, others = 0;
        for (const ReadFlip& flip : flips) {
            if (flip.poll ? polls++ % everyPoll_ != 0 : others++ % everyRead_ != 0) continue;
            sim::FaultPlan faults;
            faults.flipReads[flip.read] = flip.bit;
            rig.RestoreBaseline();
            const ToolOutcome run = rig.Run(faults, candidate);
            const BoardCheck board = rig.Check();
            Note(tally, run, flip.what, Judge(run, board, rig.Old(), rig.New(), expect));
        }
    }

    void Note(Tally& tally, const ToolOutcome& run, const std::string& what, const Judgement& judgement) {
        ++tally.runs;
        if (run.status == 0) ++tally.succeeded;
        if (judgement.verdict == Verdict::kFault) {
            ++tally.findings;
            ++tally.byClass[judgement.finding];
            ++findings_;
            std::printf("FINDING %s [%s]: %s: %s (exit %d)\n", tally.key, FindingName(judgement.finding),
                        what.c_str(), judgement.why.c_str(), run.status);
        }
        if (tally.runs % 500 == 0) std::fprintf(stderr, "%s: %llu runs\n", tally.key, Count(tally.runs));
    }

    void Report(const Tally& tally) {
        std::printf("%s_runs: %llu\n", tally.key, Count(tally.runs));
        std::printf("%s_exit_0: %llu\n", tally.key, Count(tally.succeeded));
        std::printf("%s_findings: %llu\n", tally.key, Count(tally.findings));
        std::fflush(stdout);
        tallies_.push_back(tally);
    }

    UpdateRig& rig_;
    std::uint64_t every_;
    std::uint64_t everyWrite_;
    std::uint64_t everyRead_;
    std::uint64_t everyPoll_;
    std::vector<Tally> tallies_;
    std::uint64_t transfers_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t findings_ = 0;
};

int Main(int argc, char** argv) {
    std::uint64_t every = 1, everyWrite = 1, everyRead = 1, everyPoll = 1;
    const struct {
        const char* flag;
        std::uint64_t* value;
    } strides[] = {{"--every", &every}, {"--every-write", &everyWrite}, {"--every-read", &everyRead},
                   {"--every-poll", &everyPoll}};
    for (int i = 1; i < argc; ++i) {
        const auto stride = std::find_if(std::begin(strides), std::end(strides),
                                         [&](const auto& s) { return std::strcmp(argv[i], s.flag) == 0; });
        if (stride == std::end(strides) || i + 1 == argc) {
            std::fprintf(stderr,
                         "usage: tervane_campaign [--every N] [--every-write M] [--every-read R] [--every-poll P]\n");
            return 2;
        }
        *stride->value = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    }

    const auto start = std::chrono::steady_clock::now();
    UpdateRig rig;
    UpdateRig plain(RigOptions{.switches = {"-c"}});
    for (const UpdateRig* r : {&rig, &plain}) {
        if (!r->Ok()) {
            std::fprintf(stderr, "tervane_campaign: %s\n", r->Error().c_str());
            return 2;
        }
    }
    Campaign campaign(rig, every, everyWrite, everyRead, everyPoll);
    if (!campaign.Reference()) return 1;
    campaign.PowerCuts();
    campaign.FailedTransfers();
    campaign.FlippedBits();
    campaign.DeviceErrors();
    campaign.Hangs();
    campaign.CorruptBlocks();
    campaign.ReadFlips(rig, "read_flip_erase");
    campaign.ReadFlips(plain, "read_flip");
    campaign.Refusals(Candidate::kOtherMagic, ZRERR_MAGIC_MISMATCH, "refused_magic");
    campaign.Refusals(Candidate::kOtherStorage, ZRERR_PARTITION_SIZE_MISMATCH, "refused_storage");
    campaign.ReportClasses();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("findings: %llu\n", static_cast<unsigned long long>(campaign.Findings()));
    std::printf("seconds: %lld\n", static_cast<long long>(seconds));
    return campaign.Findings() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tervane::testing

int main(int argc, char** argv) { return tervane::testing::Main(argc, argv); }
