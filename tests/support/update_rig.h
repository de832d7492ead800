#pragma once
// Whole updates of the real tool, in this process, against a simulated board
// on a flash file: RunTervane with a virtual clock, a console that swallows
// the output (keeping standard output to tell the banners apart), and the
// board behind the device-interface seam. The flash starts from a baseline
// that a first update with the old firmware made, so that every run begins
// with valid firmware in the active partition.
//
// Serves the reliability campaign and the regression tests of what it found.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_options.h"
#include "image_builder.h"
#include "sim_board.h"

namespace tervane::testing {

struct Firmware {
    std::vector<std::uint8_t> image;
    sim::ImageLayout layout;
    sim::FirmwareVersion version{};
    // The firmware's pages as a committed partition holds them: the two
    // header pages (65 words each, the rest erased) and the body pages.
    std::vector<std::uint8_t> partitionPages;
};

enum class Content { kOld, kNew, kNewBodyOtherHeader, kOther };
const char* ContentName(Content content);

struct ToolOutcome {
    int status = 0;
    bool passBanner = false;
    bool failBanner = false;
    bool hung = false;            // virtual time ran past the limit of one run
    bool bridgeLeftOpen = false;  // the run returned with the bridge still open
    bool poweredOff = false;
    sim::BusCounters counters;
    std::string out;
    std::string err;
};

struct BoardCheck {
    int active = 0;
    Content content = Content::kOther;
    std::optional<sim::FirmwareVersion> booted;
};

// What a run and the board it left behind come to. Sound: the run ended,
// closed the bridge, and either failed with a negative code and no PASS
// banner, or succeeded with the new firmware committed and booting; and in
// both cases the active partition holds the old or the new firmware, whole,
// and boots it. Any other outcome is a fault.
enum class Verdict { kSound, kFault };
struct Judgement {
    Verdict verdict = Verdict::kSound;
    std::string why;
};
Judgement Judge(const ToolOutcome& run, const BoardCheck& board, const Firmware& old, const Firmware& fresh);

struct RigOptions {
    std::uint32_t partitionBytes = 128 * 1024;
    std::uint32_t busHz = 400000;
    std::uint32_t oldPayloadBytes = 40 * 1024;
    std::uint32_t newPayloadBytes = 64 * 1024;
    // The tool's switches besides the files; "-c" keeps the run from waiting for a key.
    std::vector<std::string> switches = {"-c", "-e"};
};

class UpdateRig {
public:
    // Builds both images and the bootloader file in a fresh temporary
    // directory and makes the baseline. Ok() tells whether all of it worked.
    explicit UpdateRig(RigOptions options = {});
    ~UpdateRig();
    UpdateRig(const UpdateRig&) = delete;
    UpdateRig& operator=(const UpdateRig&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const Firmware& Old() const { return old_; }
    const Firmware& New() const { return new_; }
    std::uint32_t BootloaderBytes() const { return bootloaderBytes_; }

    // Puts the baseline back into the flash file.
    void RestoreBaseline();
    // One run of the tool with the new image on the flash as it stands, the
    // board injecting the faults.
    ToolOutcome Run(const sim::FaultPlan& faults);
    // A fresh board on the flash: which partition is active, what it holds,
    // and the version that boots (none when nothing boots).
    BoardCheck Check();

    // How much virtual time one run may take before it counts as hung.
    static constexpr std::uint64_t kRunLimitNs = 600ull * 1000000000;

private:
    ToolOutcome RunImage(const std::string& imagePath, const sim::FaultPlan& faults);
    bool MakeFirmware(std::uint32_t payloadBytes, const sim::FirmwareVersion& version, Firmware* firmware);
    Content Classify(std::span<const std::uint8_t> partition) const;

    RigOptions options_;
    std::string error_;
    std::string dir_;
    std::string flashPath_, oldPath_, newPath_, bootloaderPath_;
    Firmware old_, new_;
    std::uint32_t bootloaderBytes_ = 0;
    std::vector<std::uint8_t> baseline_;
    std::string passBanner_, failBanner_;
};

}  // namespace tervane::testing
