// SPDX-License-Identifier: Apache-2.0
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
// storage-size checks must stop. Last the bursts, over the same four runs:
// from every read on, 2 to 4 reads stuck at 0x00 or 0xFF, the previous
// read's bytes handed back, and each of those flips made in that read and
// in the next one of the same byte. Each run is judged by the exit status,
// the banner, what was written and the board it leaves behind.
//
//   tervane_campaign [--every N] [--every-write M] [--every-read R] [--every-poll P]
//                    [--every-burst S] [--every-burst-poll B]
//
// --every N runs every Nth transfer of the power-cut and failed-transfer
// sweeps, --every-write M every Mth write transfer of the bit-flip sweep,
// --every-read R every Rth read flip of the read sweeps, --every-poll P every
// Pth flip of a poll of a wait, --every-burst S every Sth read that bursts
// start at and --every-burst-poll B every Bth of those that start and end
// within a wait (a reduced sweep); the others are always run whole.
// Prints its figures as "key: value" lines, one "FINDING" line for each
// unsound run, and for the bursts one "FALSE_FAILURE" line for each run that
// failed an update that committed, with "CAUSE" lines that count them by
// where the burst started and the exit status; exits 1 when there is any
// finding (a burst's false failure is none).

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

#include "console/result_codes.h"
#include "console/result_printer.h"
#include "protocol/dsp_registers.h"
#include "campaign/read_faults.h"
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

// " (Invalid Data.)": the message the tool prints for a code, on one line.
std::string Told(std::int32_t code) {
    const char* printed = ResultMessage(code);
    if (printed == nullptr) return "";
    std::string message = printed;
    message.erase(0, message.find_first_not_of(" \n"));
    message.erase(message.find_last_not_of(" \n") + 1);
    if (message.rfind("ERROR: ", 0) == 0) message.erase(0, 7);
    return " (" + message + ")";
}

struct Tally {
    std::string key;
    // Bursts: a false failure is counted by its cause, not as a finding,
    // since some of them no host can tell from the device's own answer.
    bool burst = false;
    std::uint64_t runs = 0;
    std::uint64_t succeeded = 0;  // exit 0: the fault was absorbed or came too late to matter
    std::uint64_t findings = 0;
    std::map<Finding, std::uint64_t> byClass;
    std::uint64_t falseFailures = 0;
    std::map<std::string, std::uint64_t> causes;  // "where the burst starts: exit N" -> false failures
};

class Campaign {
public:
    Campaign(UpdateRig& rig, std::uint64_t every, std::uint64_t everyWrite, std::uint64_t everyRead,
             std::uint64_t everyPoll, std::uint64_t everyBurst, std::uint64_t everyBurstPoll)
        : rig_(rig), every_(every), everyWrite_(everyWrite), everyRead_(everyRead),
          everyPoll_(everyPoll), everyBurst_(everyBurst), everyBurstPoll_(everyBurstPoll) {}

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
        std::printf("sweep_every_burst: %llu\n", Count(everyBurst_));
        std::printf("sweep_every_burst_poll: %llu\n", Count(everyBurstPoll_));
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

    // Every burst over a run of the candidate: the update, or a refused
    // image's checks. The bursts that start at one read run together: every
    // everyBurst_th such read, and of those that start and end within a
    // wait every everyBurstPoll_th.
    void Bursts(UpdateRig& rig, Candidate candidate, const std::string& key) {
        rig.RestoreBaseline();
        const ToolOutcome reference = rig.Run({}, candidate);
        const std::vector<ReadInfo> reads = ReadsOf(reference.transcript);
        if (reads.size() != reference.counters.readTransfers) {
            std::printf("FINDING %s: %zu reads seen of %llu\n", key.c_str(), reads.size(),
                        Count(reference.counters.readTransfers));
            ++findings_;
            return;
        }
        Expectation expect = rig.Expect(candidate);
        expect.verdictHolds = true;
        std::map<BurstModel, Tally> tallies;
        for (BurstModel model : kAllBurstModels)
            tallies[model] = Tally{.key = key + "_" + BurstModelName(model), .burst = true};
        std::uint64_t midWait = 0, others = 0, start = 0;
        bool keep = false;
        for (const Burst& burst : BurstsOf(reads)) {
            if (burst.read != start) {
                start = burst.read;
                keep = burst.midWait ? midWait++ % everyBurstPoll_ == 0 : others++ % everyBurst_ == 0;
            }
            if (!keep) continue;
            rig.RestoreBaseline();
            const ToolOutcome run = rig.Run(burst.faults, candidate);
            const BoardCheck board = rig.Check();
            Judgement judgement = Judge(run, board, rig.Old(), rig.New(), expect);
            Tally& tally = tallies[burst.model];
            if (judgement.finding == Finding::kFalseFailure) {
                ++tally.falseFailures;
                ++tally.causes[burst.start + ": exit " + std::to_string(run.status) + Told(run.status)];
                std::printf("FALSE_FAILURE %s: %s (exit %d)\n", tally.key.c_str(), burst.what.c_str(), run.status);
                judgement = {};
            }
            Note(tally, run, burst.what, judgement);
        }
        for (const auto& [model, tally] : tallies) Report(tally);
    }

    std::uint64_t Findings() const { return findings_; }

    // Each class per sweep; summed over the earlier sweeps ("all_"), over the
    // bursts ("bursts_") and over each burst model ("bursts_stale_").
    void ReportClasses() const {
        for (Finding finding : kAllFindings) {
            std::map<std::string, std::uint64_t> sums;
            for (const Tally& tally : tallies_) {
                const auto it = tally.byClass.find(finding);
                const std::uint64_t count = it == tally.byClass.end() ? 0 : it->second;
                std::printf("%s_%s: %llu\n", tally.key.c_str(), FindingName(finding), Count(count));
                if (!tally.burst) {
                    sums["all"] += count;
                    continue;
                }
                sums["bursts"] += count;
                for (BurstModel model : kAllBurstModels) {
                    const std::string suffix = std::string("_") + BurstModelName(model);
                    if (tally.key.ends_with(suffix)) sums["bursts" + suffix] += count;
                }
            }
            for (const auto& [sum, count] : sums) std::printf("%s_%s: %llu\n", sum.c_str(), FindingName(finding), Count(count));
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
            std::printf("FINDING %s [%s]: %s: %s (exit %d)\n", tally.key.c_str(), FindingName(judgement.finding),
                        what.c_str(), judgement.why.c_str(), run.status);
        }
        if (tally.runs % 500 == 0) std::fprintf(stderr, "%s: %llu runs\n", tally.key.c_str(), Count(tally.runs));
    }

    void Report(const Tally& tally) {
        const char* key = tally.key.c_str();
        std::printf("%s_runs: %llu\n", key, Count(tally.runs));
        std::printf("%s_exit_0: %llu\n", key, Count(tally.succeeded));
        std::printf("%s_findings: %llu\n", key, Count(tally.findings));
        if (tally.burst) {
            std::printf("%s_false_failures: %llu\n", key, Count(tally.falseFailures));
            for (const auto& [cause, count] : tally.causes) std::printf("CAUSE %s: %s: %llu\n", key, cause.c_str(), Count(count));
        }
        std::fflush(stdout);
        tallies_.push_back(tally);
    }

    UpdateRig& rig_;
    std::uint64_t every_;
    std::uint64_t everyWrite_;
    std::uint64_t everyRead_;
    std::uint64_t everyPoll_;
    std::uint64_t everyBurst_;
    std::uint64_t everyBurstPoll_;
    std::vector<Tally> tallies_;
    std::uint64_t transfers_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t findings_ = 0;
};

int Main(int argc, char** argv) {
    std::uint64_t every = 1, everyWrite = 1, everyRead = 1, everyPoll = 1, everyBurst = 1,
                  everyBurstPoll = 1;
    const struct {
        const char* flag;
        std::uint64_t* value;
    } strides[] = {{"--every", &every}, {"--every-write", &everyWrite}, {"--every-read", &everyRead},
                   {"--every-poll", &everyPoll}, {"--every-burst", &everyBurst},
                   {"--every-burst-poll", &everyBurstPoll}};
    for (int i = 1; i < argc; ++i) {
        const auto stride = std::find_if(std::begin(strides), std::end(strides),
                                         [&](const auto& s) { return std::strcmp(argv[i], s.flag) == 0; });
        if (stride == std::end(strides) || i + 1 == argc) {
            std::fprintf(stderr,
                         "usage: tervane_campaign [--every N] [--every-write M] [--every-read R] [--every-poll P]"
                         " [--every-burst S] [--every-burst-poll B]\n");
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
    Campaign campaign(rig, every, everyWrite, everyRead, everyPoll, everyBurst, everyBurstPoll);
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
    campaign.Bursts(rig, Candidate::kNew, "burst_erase");
    campaign.Bursts(plain, Candidate::kNew, "burst");
    campaign.Bursts(rig, Candidate::kOtherMagic, "burst_refused_magic");
    campaign.Bursts(rig, Candidate::kOtherStorage, "burst_refused_storage");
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
