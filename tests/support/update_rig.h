// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whole updates of the real tool, in this process, against a simulated board
// on a flash file: RunTervane with a virtual clock, a console that swallows
// the output (keeping standard output to tell the banners apart), and the
// board behind the device-interface seam. The flash starts from a baseline
// that a first update with the old firmware made, so that every run begins
// with valid firmware in the active partition.
//
// Serves the reliability campaign and the regression tests of what it found.
// Besides the new image the rig holds two that the tool's checks must refuse,
// and the baseline holds persistent data in the storage pages of both
// partitions, so that an erase that did not happen shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_options.h"
#include "image_builder.h"
#include "sim_board.h"
#include "support/update_judge.h"

namespace tervane::testing {

struct RigOptions {
    std::uint32_t partitionBytes = 128 * 1024;
    std::uint32_t busHz = 400000;
    std::uint32_t oldPayloadBytes = 40 * 1024;
    std::uint32_t newPayloadBytes = 64 * 1024;
    // The tool's switches besides the files; "-c" keeps the run from waiting for a key.
    std::vector<std::string> switches = {"-c", "-e"};
};

// The image a run offers: the new firmware, or one of two that the tool must
// refuse against the baseline (another magic number; another persistent-storage size).
enum class Candidate { kNew, kOtherMagic, kOtherStorage };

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

    // From now on the board's answers carry new values in the bits that
    // decide nothing at every read, as a sound device may give them.
    void VarySpareBits(bool vary) { varySpareBits_ = vary; }

    // Puts the baseline back into the flash file.
    void RestoreBaseline();
    // One run of the tool with the candidate image on the flash as it
    // stands, the board injecting the faults.
    ToolOutcome Run(const sim::FaultPlan& faults, Candidate candidate = Candidate::kNew);
    // A fresh board on the flash: which partition is active, what it holds,
    // the version that boots (none when nothing boots), and the pages that
    // differ from the baseline.
    BoardCheck Check();
    // What a run of the candidate with the rig's switches must come to.
    Expectation Expect(Candidate candidate = Candidate::kNew) const;

    // How much virtual time one run may take before it counts as hung.
    static constexpr std::uint64_t kRunLimitNs = 600ull * 1000000000;

private:
    ToolOutcome RunImage(const std::string& imagePath, const sim::FaultPlan& faults);
    bool MakeFirmware(const sim::ImageRecipe& recipe, Firmware* firmware);
    bool FillStoragePages();
    Content Classify(std::span<const std::uint8_t> partition) const;

    RigOptions options_;
    std::string error_;
    std::string dir_;
    std::string flashPath_, oldPath_, newPath_, otherMagicPath_, otherStoragePath_, bootloaderPath_;
    Firmware old_, new_;
    std::uint32_t bootloaderBytes_ = 0;
    std::vector<std::uint8_t> baseline_;
    std::string passBanner_, failBanner_;
    bool varySpareBits_ = false;
};

}  // namespace tervane::testing
