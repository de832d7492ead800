// SPDX-License-Identifier: Apache-2.0
#include "info/info_run.h"

#include "console/output.h"
#include "console/result_printer.h"
#include "driver/run_setup.h"
#include "driver/update_sequence.h"
#include "info/board_readout.h"
#include "info/bridge_list.h"
#include "info/info_command_line.h"
#include "info/presence_watch.h"
#include "info/readout_report.h"
#include "platform/console.h"
#include "protocol/boot_detection.h"

namespace tervane {
namespace {

// While it lives, what the run's modules print on standard output goes to
// standard error, so that standard output carries the readout alone.
class StdoutToStderr : public platform::ConsoleBackend {
public:
    // The backend that InstallConsole returns is kept both to forward to and to put back on
    // destruction, so nested replacements must end in reverse order.
    StdoutToStderr() : console_(platform::InstallConsole(this)) {}
    ~StdoutToStderr() override { platform::InstallConsole(console_); }
    // A copy's destructor would put the saved backend back while the original is still meant to be
    // installed.
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

    platform::ConsoleHandle GetStdOutputHandle() override { return console_->GetStdOutputHandle(); }
    bool GetScreenBufferInfo(platform::ConsoleHandle console, platform::ScreenBufferInfo* info) override {
        return console_->GetScreenBufferInfo(console, info);
    }
    bool SetCursorPosition(platform::ConsoleHandle console, platform::Coord position) override {
        return console_->SetCursorPosition(console, position);
    }
    bool SetTextAttribute(platform::ConsoleHandle console, std::uint16_t attribute) override {
        return console_->SetTextAttribute(console, attribute);
    }
    // Single console characters, like cursor and colour calls, still go to the console; only
    // WriteStdout is rerouted.
    void PutConsoleChar(char c) override { console_->PutConsoleChar(c); }
    void WriteStdout(const char* data, std::size_t size) override { console_->WriteStderr(data, size); }
    void WriteStderr(const char* data, std::size_t size) override { console_->WriteStderr(data, size); }
    int ReadStdinChar() override { return console_->ReadStdinChar(); }

private:
    platform::ConsoleBackend* console_;
};

// Each stage runs only while the outcome is kReady, so the first other outcome is returned and the
// rest are skipped. The image is loaded only with -s, the bootloader file on every readout, since
// the flash is read through it.
SetupOutcome SetUpReadout(Run& run) {
    SetupOutcome outcome = OpenRunBus();
    if (outcome == SetupOutcome::kReady) outcome = ReserveContextBlock(run);
    if (outcome == SetupOutcome::kReady && run.options.imageGiven) outcome = LoadImageFile(run);
    if (outcome == SetupOutcome::kReady) outcome = LoadBootloaderFile(run);
    return outcome;
}

// The readout proper; a failing step is reported as tervane reports it.
ResultCode ReadOut(Run& run, BoardReadout* readout) {
    std::int32_t start = 0;
    ResultCode result = StartBootloader(run, &start);
    if (result != ZR_OK) return result;

    Out("Reading the flash\n");
    MailboxContext* context = MailboxContextIn(run.contextBlock.get());
    // Must precede the image check, which needs the active partition found here.
    result = ReadBoard(context, readout);
    if (result == ZR_OK && run.options.imageGiven) {
        const ImageBytes image(run.image.get(), static_cast<std::size_t>(run.imageFileSize));
        // The verdict is created only when an image was given, so after a successful readout an
        // empty optional means that none was asked about.
        result = CheckImageAgainstBoard(context, image, run.info, readout->status.activePartition,
                                        &readout->image.emplace());
    }
    if (result != ZR_OK) {
        PrintResult(result);
        return result;
    }

    // The bootloader has been running until now; the firmware has to start again before its
    // version can be read.
    RebootDsp(run.options.manualReset);
    Out("Reading firmware version....\n");
    // No version to compare with: the running one is only read.
    ImageInfo anyVersion;
    for (std::int32_t& word : anyVersion.firmwareVersion) word = -1;
    // A failed boot is kept as a finding and not returned, so the flash contents already read can
    // still be reported.
    readout->bootResult = WaitFirmwareBoot(readout->status, anyVersion, run.options.manualReset);
    return ZR_OK;
}

}  // namespace

int RunTervaneInfo(int argc, const char* const* argv) {
    InfoOptions options;
    const int status = ParseInfoCommandLine(argc, argv, &options);
    // Statuses 0 and 1 end the run here, before any bridge is opened.
    if (status >= 0) return status;
    if (options.list) {
        const std::vector<platform::ListedBridge> bridges = PresentBridges();
        const std::string list = options.json ? BridgeListJson(bridges) : BridgeListText(bridges);
        platform::WriteStdout(list.data(), list.size());
        return 0;
    }

    if (options.watch) {
        WatchPresence();
        // WatchPresence returns only once its output can no longer be flushed, so getting here
        // ends with status 1.
        return 1;
    }

    Run run;
    run.options = options.run;
    BoardReadout readout;
    int exitStatus = 0;
    {
        // Lives for this block only. The report must be written after the block, when the
        // destructor has put the console back, or it would land on standard error too.
        const StdoutToStderr progressOnStderr;
        // A failed setup goes through the cleanup too, so the bus is closed on every path.
        if (SetUpReadout(run) != SetupOutcome::kReady) return CleanUpRun(run, 1);
        // ReadOut is evaluated first, as an argument, so cleanup starts after the last read and
        // receives its result.
        exitStatus = CleanUpRun(run, ReadOut(run, &readout));
    }
    // After a failure no report is written, so a half-filled readout does not reach standard
    // output.
    if (exitStatus != ZR_OK) return exitStatus;
    const std::string report = options.json ? ReadoutJson(readout, run.options.imagePath)
                                            : ReadoutTable(readout, run.options.imagePath);
    platform::WriteStdout(report.data(), report.size());
    return 0;
}

}  // namespace tervane
