// SPDX-License-Identifier: Apache-2.0
#include "support/update_rig.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bootloader_file.h"
#include "bridge/bridge_device.h"
#include "bridge/register_bus.h"
#include "console/progress_bar.h"
#include "driver/run.h"
#include "image/sfs_image.h"
#include "platform/console.h"
#include "platform/single_bridge_interfaces.h"
#include "support/in_process_run.h"
#include "support/spare_bits.h"
#include "support/temp_path.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

// Runs the real tool against a simulated board and judges the flash it leaves. The constructor
// builds four images, makes one update with the old one and saves the resulting flash as the
// baseline; later runs start from whatever the flash file holds, so a caller who wants the same
// start restores the baseline first. During a run the tool's transfers go through a forwarding
// bridge, which finds the board through file-wide pointers, so only one run can be in progress at
// a time. Checking then opens a new board on the same file and compares its pages.
constexpr std::uint32_t kHeaderBytes = kHeaderWords * 4;
const sim::FirmwareVersion kOldVersion = {1, 0, 0, 0};
const sim::FirmwareVersion kNewVersion = {1, 2, 3, 4};
// Both images keep the same persistent-storage geometry, so that the tool's
// storage-size check passes from either to the other.
constexpr std::uint32_t kSizePages = 28;
// The last page before persistent storage: with 28 pages in all, storage is pages 25 to 27.
constexpr std::uint32_t kStorageBoundary = 24;
// The images the checks must refuse differ from the new one in one field each.
constexpr std::uint32_t kOtherMagicNumber = sim::kDefaultMagicNumber ^ 0x00010000;
// Moves only the end of storage: pages 25 to 29, five instead of three.
constexpr std::uint32_t kOtherSizePages = 30;
// What the firmware keeps in its persistent-storage pages in the baseline.
constexpr std::uint8_t kStoredByte = 0x5A;

// Derives from nothing, so a handler for std::exception on the way out of the tool does not stop
// it.
struct RunHung {};

// A virtual clock that gives up on a run whose virtual time passes the limit:
// every wait of the tool and the board reads it, so no loop on the bus can
// outrun it.
class LimitedClock : public VirtualClock {
public:
    std::int64_t QueryPerformanceCounter() override {
        if (NowNs() > UpdateRig::kRunLimitNs) throw RunHung{};
        return VirtualClock::QueryPerformanceCounter();
    }
};

// Output goes nowhere but standard output is kept, to find the banner in it.
// The screen is an 80-column console, so that the progress bar draws.
class SwallowingConsole : public platform::ConsoleBackend {
public:
    // Installs itself and keeps the backend it displaced; the destructor puts that one back, so
    // consoles nest and must go in reverse order of their making.
    SwallowingConsole() : previous_(platform::InstallConsole(this)) {}
    ~SwallowingConsole() override {
        platform::InstallConsole(previous_ == &platform::RealConsole() ? nullptr : previous_);
    }
    platform::ConsoleHandle GetStdOutputHandle() override { return kHandle; }
    bool GetScreenBufferInfo(platform::ConsoleHandle console, platform::ScreenBufferInfo* info) override {
        if (console != kHandle) return false;
        info->dwSize = {kWidth, 300};
        // The cursor is reported at the same place however often it was set, since setting it only
        // reports success.
        info->dwCursorPosition = {0, kRow};
        info->wAttributes = 7;
        info->srWindow = {0, 0, kWidth - 1, 24};
        info->dwMaximumWindowSize = {kWidth, 300};
        return true;
    }
    bool SetCursorPosition(platform::ConsoleHandle console, platform::Coord) override { return console == kHandle; }
    bool SetTextAttribute(platform::ConsoleHandle console, std::uint16_t) override { return console == kHandle; }
    void PutConsoleChar(char) override {}
    void WriteStdout(const char* data, std::size_t size) override { out.append(data, size); }
    void WriteStderr(const char* data, std::size_t size) override { err.append(data, size); }
    int ReadStdinChar() override { return -1; }

    std::string out;
    std::string err;

private:
    static constexpr platform::ConsoleHandle kHandle = 0x5C;
    static constexpr std::int16_t kWidth = 80;
    static constexpr std::int16_t kRow = 5;
    platform::ConsoleBackend* previous_;
};

// The board of the run in progress; the bridge the tool opens forwards to it,
// so that the rig still holds the board, its counters and its flash after
// the tool has closed the bridge. It writes every transfer into the run's
// transcript on its way back to the tool.
// Gives the bits of the board's answers that decide nothing new values at
// every read, naming each read by the transfers as the board made them.
class SpareBitNoise {
public:
    void Pass(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, bool done) {
        BusTranscript transfer;
        // Recording into a scratch transcript decodes the control call into a transfer; calls that
        // record nothing are passed over.
        RecordControl(&transfer, code, in, inSize, out, done);
        if (transfer.empty()) return;
        // The namer is given writes and failed transfers too, before the filter below, because it
        // names reads by the whole sequence.
        const ReadInfo read = namer_.Take(transfer.front());
        if (!done || transfer.front().kind != BusTransfer::Kind::kRead) return;
        auto* data = static_cast<std::uint8_t*>(out) + platform::kI2cReadDataOffset;
        // Consecutive reads differ in every spare bit: the seed steps by 7, prime to 256.
        seed_ = static_cast<std::uint8_t>(seed_ + 7);
        if (read.kind == ReadKind::kDonePoll || read.kind == ReadKind::kReply)
            VaryReplySpareBits(read.address, data, read.bytes, seed_);
        else if (read.kind == ReadKind::kVersionStatus)
            VaryVersionStatusSpareBits(data, seed_);
    }

private:
    ReadNamer namer_;
    std::uint8_t seed_ = 0;
};

// Set by RunImage for one run and null outside it. They are file-wide because the bridge is made
// by a plain function, which can carry no pointer to the rig. None of them owns what it points to.
sim::SimBoard* g_board = nullptr;
BusTranscript* g_transcript = nullptr;
SpareBitNoise* g_noise = nullptr;

class BoardBridge : public platform::BridgeConnection {
public:
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        // Without a board the transfer fails, as it does when the board itself refuses it.
        const bool done = g_board != nullptr && g_board->Control(code, in, inSize, out, outSize, returned);
        // The noise comes before the recording, so that the transcript holds the bytes the tool
        // really received.
        if (g_noise != nullptr) g_noise->Pass(code, in, inSize, out, done);
        if (g_transcript != nullptr) RecordControl(g_transcript, code, in, inSize, out, done);
        return done;
    }
};

std::unique_ptr<platform::BridgeConnection> OpenBoardBridge(const std::string&, std::string*) {
    return std::make_unique<BoardBridge>();
}

bool AnyBridge(const std::string&) { return true; }

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->clear();
    std::uint8_t buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the condition so that it happens after a short write too; its
    // result counts because buffered bytes may fail to reach the file only then.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Each step that fails leaves its reason in error_ and returns, which is what Ok() reports. The
// order matters: the files must exist before the first run, the banners must be known before any
// output is searched, and the baseline is read only after that run and the filling of the storage
// pages.
UpdateRig::UpdateRig(RigOptions options) : options_(std::move(options)) {
    dir_ = MakeTemporaryDirectory("tervane-rig-");
    if (dir_.empty()) {
        error_ = "cannot make a temporary directory";
        return;
    }
    flashPath_ = dir_ + "/flash.bin";
    oldPath_ = dir_ + "/old.sfs";
    newPath_ = dir_ + "/new.sfs";
    bootloaderPath_ = dir_ + "/iflash.bin";

    otherMagicPath_ = dir_ + "/other-magic.sfs";
    otherStoragePath_ = dir_ + "/other-storage.sfs";

    // One recipe serves all four images, so each inherits the fields set for the one before; the
    // two refused ones thus carry the payload and version of the new one.
    sim::ImageRecipe recipe;
    recipe.sizePages = kSizePages;
    recipe.storageBoundary = kStorageBoundary;
    recipe.payload = sim::GeneratePayload(options_.oldPayloadBytes, false);
    recipe.firmwareVersion = kOldVersion;
    if (!MakeFirmware(recipe, &old_)) return;
    recipe.payload = sim::GeneratePayload(options_.newPayloadBytes, false);
    recipe.firmwareVersion = kNewVersion;
    if (!MakeFirmware(recipe, &new_)) return;
    Firmware otherMagic, otherStorage;
    recipe.magicNumber = kOtherMagicNumber;
    if (!MakeFirmware(recipe, &otherMagic)) return;
    // Put back so that the next image differs from the new one in its size alone; otherwise a
    // refusal could come from the magic number.
    recipe.magicNumber = sim::kDefaultMagicNumber;
    recipe.sizePages = kOtherSizePages;
    if (!MakeFirmware(recipe, &otherStorage)) return;

    const std::vector<std::uint8_t> bootloader = sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes);
    bootloaderBytes_ = static_cast<std::uint32_t>(bootloader.size());
    if (!WriteFile(oldPath_, old_.image) || !WriteFile(newPath_, new_.image) ||
        !WriteFile(otherMagicPath_, otherMagic.image) || !WriteFile(otherStoragePath_, otherStorage.image) ||
        !WriteFile(bootloaderPath_, bootloader)) {
        error_ = "cannot write the files of the update in " + dir_;
        return;
    }

    {
        // The banners are captured from the tool's own function instead of being spelled out here.
        // The block ends before RunImage installs its own console.
        SwallowingConsole console;
        ShowBanner(true);
        passBanner_ = console.out;
        console.out.clear();
        ShowBanner(false);
        failBanner_ = console.out;
    }

    const ToolOutcome first = RunImage(oldPath_, {});
    if (first.status != 0) {
        error_ = "the first update, which makes the baseline, failed with " + std::to_string(first.status) + ":" +
                 first.err;
        return;
    }
    // Filled after the first update, because that run has the rig's switches too and may erase
    // storage. The baseline read next therefore includes the stored bytes.
    if (!FillStoragePages() || !ReadFile(flashPath_, &baseline_)) {
        error_ = "cannot read or write the flash file " + flashPath_;
        return;
    }
    const BoardCheck check = Check();
    if (check.content != Content::kOld || check.booted != old_.version)
        error_ = "the baseline does not boot the old firmware";
}

UpdateRig::~UpdateRig() {
    if (dir_.empty()) return;
    // The error is dropped, since a destructor must not throw over a leftover directory.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Builds the image and also partitionPages, the picture of a partition after a complete update,
// which Classify compares against. It starts as all 0xFF; the header words go to pages 0 and 1,
// and the pages from sfsmPage through sfskPage are copied whole.
bool UpdateRig::MakeFirmware(const sim::ImageRecipe& recipe, Firmware* firmware) {
    if (!sim::BuildImage(recipe, &firmware->image, &firmware->layout, &error_)) return false;
    firmware->version = recipe.firmwareVersion;

    const sim::ImageLayout& layout = firmware->layout;
    std::vector<std::uint8_t>& pages = firmware->partitionPages;
    // The + 1 makes room for sfskPage itself, the last page of the body.
    pages.assign(static_cast<std::size_t>(layout.sfskPage + 1) * kPageBytes, 0xFF);
    for (std::uint32_t page = 0; page < 2; ++page)
        std::copy_n(firmware->image.begin() + page * kPageBytes, kHeaderBytes, pages.begin() + page * kPageBytes);
    std::copy(firmware->image.begin() + layout.sfsmPage * kPageBytes,
              firmware->image.begin() + (layout.sfskPage + 1) * kPageBytes, pages.begin() + layout.sfsmPage * kPageBytes);
    return true;
}

Content UpdateRig::Classify(std::span<const std::uint8_t> partition) const {
    // The pages an update writes: the headers and the body; those in between
    // and after are not the firmware's.
    const auto same = [&](const Firmware& firmware, std::size_t from, std::size_t to) {
        const std::span<const std::uint8_t> pages(firmware.partitionPages);
        // The size is tested first, so that a partition shorter than the firmware counts as
        // different and the comparison never runs past its end.
        return pages.size() <= partition.size() &&
               std::equal(pages.begin() + from, pages.begin() + to, partition.begin() + from);
    };
    const auto headers = [&](const Firmware& firmware) { return same(firmware, 0, 2 * kPageBytes); };
    const auto body = [&](const Firmware& firmware) {
        return same(firmware, static_cast<std::size_t>(firmware.layout.sfsmPage) * kPageBytes,
                    firmware.partitionPages.size());
    };
    // The body decides first: a new body under headers that are still old, or half written, is
    // told apart from a finished update. An old body with other headers gets no such case and
    // falls to kOther.
    if (body(new_)) return headers(new_) ? Content::kNew : Content::kNewBodyOtherHeader;
    if (body(old_) && headers(old_)) return Content::kOld;
    return Content::kOther;
}

bool UpdateRig::FillStoragePages() {
    std::vector<std::uint8_t> flash;
    if (!ReadFile(flashPath_, &flash)) return false;
    for (std::size_t partition = 0; partition < 2; ++partition) {
        for (std::uint32_t page = kStorageBoundary + 1; page < kSizePages; ++page) {
            // Pages count from the start of each partition: with the default size, page 25 of the
            // second one lies at 131072 plus 25 pages. The flash file must hold both partitions in
            // full.
            const std::size_t at = partition * options_.partitionBytes + std::size_t{page} * kPageBytes;
            std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(at), kPageBytes, kStoredByte);
        }
    }
    return WriteFile(flashPath_, flash);
}

void UpdateRig::RestoreBaseline() {
    // Only the pages that differ are written back: most runs touch few.
    std::FILE* file = std::fopen(flashPath_.c_str(), "r+b");
    if (file == nullptr) {
        // With no file to patch, the whole baseline is written as a new one.
        WriteFile(flashPath_, baseline_);
        return;
    }
    std::vector<std::uint8_t> page(kPageBytes);
    for (std::size_t offset = 0; offset < baseline_.size(); offset += kPageBytes) {
        const std::size_t n = std::min<std::size_t>(kPageBytes, baseline_.size() - offset);
        std::fseek(file, static_cast<long>(offset), SEEK_SET);
        // A short read counts as a difference, so a file that was cut off is filled up again.
        const bool same = std::fread(page.data(), 1, n, file) == n &&
                          std::equal(page.begin(), page.begin() + n, baseline_.begin() + offset);
        if (same) continue;
        // The read moved the position past the page, and C requires a repositioning between
        // reading and writing on one stream.
        std::fseek(file, static_cast<long>(offset), SEEK_SET);
        std::fwrite(baseline_.data() + offset, 1, n, file);
    }
    std::fclose(file);
}

ToolOutcome UpdateRig::Run(const sim::FaultPlan& faults, Candidate candidate) {
    switch (candidate) {
        case Candidate::kOtherMagic: return RunImage(otherMagicPath_, faults);
        case Candidate::kOtherStorage: return RunImage(otherStoragePath_, faults);
        default: return RunImage(newPath_, faults);
    }
}

Expectation UpdateRig::Expect(Candidate candidate) const {
    Expectation expect;
    const auto& s = options_.switches;
    // Either switch calls for an erase, matched as a whole argument; the default switches contain
    // "-e", so erase is true for them.
    expect.erase = std::find(s.begin(), s.end(), "-e") != s.end() || std::find(s.begin(), s.end(), "-f") != s.end();
    expect.refused = candidate != Candidate::kNew;
    return expect;
}

ToolOutcome UpdateRig::RunImage(const std::string& imagePath, const sim::FaultPlan& faults) {
    ToolOutcome outcome;
    // Clock and console are installed before the board opens and, being declared first, outlive
    // it.
    LimitedClock clock;
    SwallowingConsole console;

    sim::BoardOptions boardOptions;
    boardOptions.partitionBytes = options_.partitionBytes;
    boardOptions.busHz = options_.busHz;
    boardOptions.faults = faults;
    std::string error;
    std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(flashPath_, boardOptions, &error);
    if (!board) {
        // This also turns Ok() false for the rig from here on.
        error_ = error;
        outcome.status = -1;
        return outcome;
    }

    std::vector<std::string> args = {"tervane"};
    args.insert(args.end(), options_.switches.begin(), options_.switches.end());
    // The image goes last. With the default switches the command is: tervane -c -e -b
    // DIR/iflash.bin DIR/new.sfs.
    args.insert(args.end(), {"-b", bootloaderPath_, imagePath});

    platform::SingleBridgeInterfaces devices("sim:rig", &OpenBoardBridge, &AnyBridge);
    platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
    SpareBitNoise noise;
    g_board = board.get();
    g_transcript = &outcome.transcript;
    g_noise = varySpareBits_ ? &noise : nullptr;
    try {
        outcome.status = RunInProcess(RunTervane, args);
    } catch (const RunHung&) {
        outcome.hung = true;
        outcome.status = -1;
    }
    // Asked before the close below, which would hide the answer. After a hung run the exception
    // may have skipped the tool's own closing, so the rig closes the bus itself, while the board
    // is still there.
    outcome.bridgeLeftOpen = BridgeOpened();
    CloseRegisterBus();
    // The pointers lead to locals of this function and must not outlive it.
    g_board = nullptr;
    g_transcript = nullptr;
    g_noise = nullptr;
    platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);

    outcome.counters = board->Counters();
    outcome.poweredOff = board->PoweredOff();
    board.reset();
    // Both searches come before the output is moved out of the console below.
    outcome.passBanner = console.out.find(passBanner_) != std::string::npos;
    outcome.failBanner = console.out.find(failBanner_) != std::string::npos;
    outcome.out = std::move(console.out);
    outcome.err = std::move(console.err);
    return outcome;
}

BoardCheck UpdateRig::Check() {
    BoardCheck check;
    // No run limit here, so RunHung cannot be thrown; the board also gets no faults.
    VirtualClock clock;
    sim::BoardOptions boardOptions;
    boardOptions.partitionBytes = options_.partitionBytes;
    boardOptions.busHz = options_.busHz;
    std::string error;
    std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(flashPath_, boardOptions, &error);
    if (!board) {
        error_ = error;
        return check;
    }
    check.active = board->ActivePartition();
    const std::span<const std::uint8_t> active = board->Partition(check.active);
    check.content = Classify(active);
    // The storage pages of the active partition only, 25 to 27. The new layout serves for the old
    // firmware too, as both share the geometry.
    check.storageErased = std::all_of(active.begin() + new_.layout.storageBoundary * kPageBytes + kPageBytes,
                                      active.begin() + new_.layout.sizePages * kPageBytes,
                                      [](std::uint8_t byte) { return byte == 0xFF; });
    // Without a baseline of exactly two partitions nothing is compared and changedPages stays
    // empty.
    for (int partition = 0; partition < 2 && baseline_.size() == 2 * options_.partitionBytes; ++partition) {
        const std::span<const std::uint8_t> now = board->Partition(partition);
        const std::size_t base = static_cast<std::size_t>(partition) * options_.partitionBytes;
        for (std::uint32_t page = 0; page < options_.partitionBytes / kPageBytes; ++page) {
            const auto from = now.begin() + std::size_t{page} * kPageBytes;
            if (!std::equal(from, from + kPageBytes, baseline_.begin() + base + std::size_t{page} * kPageBytes))
                check.changedPages.push_back({partition, page});
        }
    }
    // Booting comes last, so nothing it does to the flash can show in the results above.
    check.booted = board->BootAndReadVersion();
    return check;
}

}  // namespace tervane::testing
