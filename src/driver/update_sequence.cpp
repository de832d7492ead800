// SPDX-License-Identifier: Apache-2.0
#include "driver/update_sequence.h"

#include <cstdint>

#include "bridge/register_bus.h"
#include "console/output.h"
#include "console/progress_bar.h"
#include "console/result_printer.h"
#include "image/partition_update.h"
#include "image/update_progress.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/boot_detection.h"
#include "protocol/bootloader_download.h"
#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"

namespace tervane {
namespace {

// Carries a firmware update through on the device once the files are in memory. RunUpdateSequence
// takes StartBootloader, PrepareUpdate, SendPages, FinishUpdate, RebootDsp and WaitFirmwareBoot in
// that order and goes no further after a result other than ZR_OK. The Run is the state they share:
// run.status goes from the preparation through the pages and the commit to the version check.
// BeginUpdateStep is called before the work of each step starts. CleanUpRun is left to the caller
// and must come last, since it frees the buffers the sequence works on.
constexpr std::uint32_t kClockTicksPerSecond = 1000;

void PulseReset() {
    SetDspReset(0);
    DelayMicroseconds(kResetPulseUs);
    SetDspReset(1);
}

const char* YesNo(bool yes) { return yes ? "Yes" : "No"; }

void PrintSummary(const Run& run) {
    const ImageInfo& info = run.info;
    const UpdateStatus& status = run.status;
    Out("\tEndianness          : %s-Endian \n", "Little");
    // All ones stands for no SFS version, and the line is left out. Otherwise each byte is one
    // part, the highest first: 0x01020304 prints as 1.2.3.4.
    if (info.sfsVersion != 0xFFFFFFFF)
        Out("\tSFS version         : %d.%d.%d.%d \n", static_cast<int>(info.sfsVersion >> 24),
            static_cast<int>((info.sfsVersion >> 16) & 0xFF), static_cast<int>((info.sfsVersion >> 8) & 0xFF),
            static_cast<int>(info.sfsVersion & 0xFF));
    Out("\tFirmware version    : %d.%d.%d.%d \n", info.firmwareVersion[0], info.firmwareVersion[1],
        info.firmwareVersion[2], info.firmwareVersion[3]);
    Out("\tBoot loader size    : %xh bytes\n", info.bootloaderSize);
    // The size of the file as loaded; the "Image file size" line further down prints
    // info.imageSize, the effective size, so the two can differ.
    Out("\tImage size          : %xh bytes\n", static_cast<std::uint32_t>(run.imageFileSize));
    Out("\tUnpadded image      : %s \n", YesNo(!(info.flags & IMAGE_FLAG_PADDED)));
    Out("\tIs Dual Image       : %s \n", YesNo(info.flags & IMAGE_FLAG_DUAL));
    // The precision bounds how much of flashName is read, so the name needs no terminator when it
    // fills its field.
    Out("\n\n\tSPI memory has ID   : %08xh => %.*s \n", status.flashId, kFlashNameLength, status.flashName);
    Out("\tSPI memory status   : %08xh\n", status.flashStatus);
    Out("\tImage file size     : %xh bytes\n", info.imageSize);
    Out("\tpartition %d         : Active\n", status.activePartition);
    Out("\tpartition %d         : Inactive\n", status.targetPartition);
    Out("\n\nUpdating partition [%d]\n", status.targetPartition);
}

// Sends the pages one by one under the progress bar; page i shows at position i.
ResultCode SendPages(Run& run, MailboxContext* context, ImageBytes image) {
    // Position 0 is the start, so total - 1 pages go out: a total of 5 sends pages 1 to 4. With a
    // total of 1 or less the loop is skipped and the result stays ZR_OK.
    const std::int32_t total = run.status.progressSteps;
    ProgressInit(total);
    ProgressUpdate(0, 2, 0, total);
    ResultCode result = ZR_OK;
    for (std::int32_t i = 1; i < total; ++i) {
        result = SendNextPage(context, run.status, image);
        // A negative result stops at once: the page is not reported as sent. A positive one other
        // than ZR_OK still moves the bar and is reported, and only then ends the loop.
        if (result < 0) {
            ProgressUpdate(0, i, 1, total);
            break;
        }
        ProgressUpdate(0, i, 0, total);
        ReportPagesSent(i, total - 1);
        if (result != ZR_OK) break;
    }
    // Reached from each way out of the loop, so a failed page does not leave the bar's colours on
    // the text that follows.
    platform::SetConsoleTextAttribute(TheProgressBar().consoleOut, kAttrDefault);
    return result;
}

}  // namespace

ResultCode StartBootloader(const Run& run, std::int32_t* start) {
    const bool manualReset = run.options.manualReset;
    BeginUpdateStep(UpdateStep::kReset);
    Out("Waiting. Please reset the board\n\n");
    // In a manual reset no pulse is sent and the clock starts right after the request is printed,
    // so the user's own delay counts in the total time.
    if (!manualReset) PulseReset();
    *start = platform::ProcessClockMs();
    Out("Transferring Bootloader of size:%d\n\n", static_cast<std::int32_t>(run.info.bootloaderSize));
    // With -d this waits for the user's reset without a limit: a pipe or a
    // file must already show the request.
    FlushOut();

    BeginUpdateStep(UpdateStep::kDownload);
    const ResultCode result = DownloadBootloader(run.bootloader.get(), run.info.bootloaderSize, manualReset);
    // The failure is printed here in full, which is why RunUpdateSequence returns this result
    // without printing it again.
    if (result != ZR_OK) {
        Err("\nERROR: Couldn't download the bootloader. Error Number:%d\n", result);
        PrintBootloaderResult(result);
        PrintResult(result);
    }
    return result;
}

void RebootDsp(bool manualReset) {
    if (manualReset) {
        Out("Please reset the device again...\n");
    } else {
        Out("Device rebooting...");
        PulseReset();
    }
}

ResultCode RunUpdateSequence(Run& run) {
    const RunOptions& options = run.options;
    MailboxContext* context = MailboxContextIn(run.contextBlock.get());
    // Built on the size as loaded, not on info.imageSize. The memory still belongs to run.image,
    // so neither this nor context may be used after CleanUpRun.
    const ImageBytes image(run.image.get(), run.imageFileSize);

    std::int32_t start = 0;
    ResultCode result = StartBootloader(run, &start);
    if (result != ZR_OK) return result;

    Out("Start transferring image \n");
    BeginUpdateStep(UpdateStep::kReadout);
    // The options say what to skip and the parameters what to check, hence the negations: with
    // neither option given, both checks are on.
    result = PrepareUpdate(context, image, !options.skipMagicCheck, !options.forceTrust, run.info, run.status);
    PrintResult(result);
    // These two results get a hint besides the printed one, as an option can bypass them; both
    // still end the run at the common return below.
    if (result == ZRERR_MAGIC_MISMATCH) {
        Out("Magic number not match, abort downloading!!!\n");
        Out("\tTo bypass this warning use the -w command line option.");
    } else if (result == ZRERR_PARTITION_SIZE_MISMATCH) {
        Out("Persistant Storage Sizes don't match, abort downloading!!!\n");
        Out("\tTo bypass this warning use the -f command line option.");
    }
    if (result != ZR_OK) return result;

    PrintSummary(run);

    BeginUpdateStep(UpdateStep::kPages);
    result = SendPages(run, context, image);
    if (result != ZR_OK) {
        PrintResult(result);
        return result;
    }

    Out("\n\nVerify CRC for partition %d...\n", run.status.targetPartition);
    BeginUpdateStep(UpdateStep::kCommit);
    // Must follow the last page, and only when SendPages gave ZR_OK; the lines about the CRC and
    // the marked partitions are printed around this one call.
    result = FinishUpdate(context, run.status, image, options.eraseStorage);
    if (result != ZR_OK) {
        PrintResult(result);
        return result;
    }
    if (run.status.storageErased) Out("\nPERSISTANT STORAGE PARTITION WAS ERASED!!!\n\n");
    Out("Good\n");
    Out("Mark partition %d as active...\n", run.status.targetPartition);
    // The partitions are numbered 0 and 1, so 1 minus the target is the other one: target 1 prints
    // 0 here.
    Out("Mark partition %d as inactive...\n", 1 - run.status.targetPartition);
    Out("\nImage transfer completed successfully!\n");

    BeginUpdateStep(UpdateStep::kReboot);
    RebootDsp(options.manualReset);
    Out("Verifying firmware version....");
    FlushOut();  // the second reset the user is asked for, as above
    // A failure here does not return at once as the earlier ones do: the banner is shown for
    // either verdict first.
    result = WaitFirmwareBoot(run.status, run.info, options.manualReset);
    if (result != ZR_OK) {
        PrintResult(result);
    } else {
        const std::int32_t* version = run.status.firmwareVersionRead;
        Out("Read firmware version : [%d.%d.%d.%d]\n", version[0], version[1], version[2], version[3]);
    }

    Out("\n\n");
    ShowBanner(result == ZR_OK);
    Out("\n\n");

    if (result != ZR_OK) {
        Out("\nFailed! error code = %d\n\n", result);
        return result;
    }
    const std::int32_t end = platform::ProcessClockMs();
    const std::uint32_t total =
        static_cast<std::uint32_t>(end - start) * kClockTicksPerSecond / kClockTicksPerSecond;
    Out("\nReboot Time estimated : %d ms \n", run.status.rebootTimeMs);
    Out("\nFirmware Downloaded Successfully.Total time : %d ms \n", static_cast<std::int32_t>(total));
    return ZR_OK;
}

// Works on a run that was only partly set up, since resetting an empty pointer does nothing. The
// exit status is passed through unchanged.
int CleanUpRun(Run& run, int exitStatus) {
    run.image.reset();
    run.bootloader.reset();
    run.contextBlock.reset();
    CloseRegisterBus();
    run.bootloaderFile.reset();
    run.imageFile.reset();
    // Asked last, so that the buffers, the bus and the files are already released however long the
    // user takes to press a key.
    if (!run.options.noKeyPrompt) {
        Out("\nPress any key to exit\n");
        platform::ReadStdinChar();
    }
    return exitStatus;
}

}  // namespace tervane
