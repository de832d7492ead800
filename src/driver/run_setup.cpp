// SPDX-License-Identifier: Apache-2.0
#include "driver/run_setup.h"

#include <cinttypes>
#include <cstring>
#include <limits>
#include <new>

#include "bridge/register_bus.h"
#include "console/output.h"
#include "console/result_printer.h"
#include "platform/input_file.h"
#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"

namespace tervane {
namespace {

// Prepares a run for its update by opening the register bus, reserving the mailbox context block
// and reading the image and the bootloader whole into memory. SetUpRun calls the steps in that
// order and stops at the first that is not ready; each step prints its own error and leaves its
// results in the Run. A failed read asks for cleanup, while the other failures end the run at
// once. Memory is requested without exceptions, so a shortage shows as a null buffer that has to
// be tested.
Buffer Reserve(std::size_t size) { return Buffer(new (std::nothrow) std::uint8_t[size]); }

// Sizes are counted in a signed 32-bit integer from here on: a file whose
// size does not fit (or cannot be told) cannot be read whole.
bool Loadable(std::int64_t size) { return size >= 0 && size <= std::numeric_limits<std::int32_t>::max(); }

// A buffer of the stream's size; false when it cannot be reserved. A file
// that cannot be loaded gets none, and its read fails.
bool ReserveFor(std::int64_t size, Buffer* buffer) {
    // True with no buffer reserved, so that a file of 2147483648 bytes, one over the limit, is
    // reported as a failed read and not as a lack of memory.
    if (!Loadable(size)) return true;
    *buffer = Reserve(static_cast<std::size_t>(size));
    // A size of 0 passes too: an array new of length zero still yields a non-null pointer, and
    // ReadWhole then finds 0 bytes read equal to 0 wanted.
    return *buffer != nullptr;
}

// The whole stream with one read.
bool ReadWhole(std::FILE* file, std::int64_t size, const Buffer& buffer) {
    // Loadable comes first because an unloadable size has no buffer, and fread must not run on it.
    // A short read gives a smaller count and so false.
    return Loadable(size) && std::fread(buffer.get(), 1, static_cast<std::size_t>(size), file) ==
                                 static_cast<std::size_t>(size);
}

}  // namespace

std::int64_t StreamSize(std::FILE* stream) {
    const std::int64_t position = platform::TellInputFile(stream);
    platform::SeekInputFile(stream, 0, SEEK_END);
    const std::int64_t size = platform::TellInputFile(stream);
    // Puts the position back; left at the end, the stream would give the following read no bytes.
    platform::SeekInputFile(stream, position, SEEK_SET);
    return size;
}

SetupOutcome OpenRunBus() {
    // Runs before any other setup step, so a missing interface is reported before a file is
    // opened.
    const int opened = OpenRegisterBus(kDspSlaveAddress, kDspAddressWidth);
    if (opened != 0) {
        Err("\n\nERROR: Cannot open I2C interface. Error Number: %d\n", opened);
        return SetupOutcome::kExitAtOnce;
    }
    return SetupOutcome::kReady;
}

SetupOutcome ReserveContextBlock(Run& run) {
    RunOptions& options = run.options;
    // Has to happen before LoadBootloaderFile uses the path. The default takes 11 bytes with its
    // terminator, well within the 260 of the field.
    if (!options.bootloaderGiven) std::strcpy(options.bootloaderPath, kDefaultBootloaderPath);

    run.contextBlock = Reserve(kMailboxContextBlockBytes);
    if (!run.contextBlock) {
        PrintResult(ZRERR_NOMEM);
        return SetupOutcome::kExitAtOnce;
    }
    return SetupOutcome::kReady;
}

SetupOutcome LoadImageFile(Run& run) {
    const RunOptions& options = run.options;
    Out("Opening Firmware Image file:%s\n", options.imagePath);
    run.imageFile.reset(platform::OpenInputFile(options.imagePath));
    if (!run.imageFile) {
        Err("\n\nERROR: Opening of firmware image file failed[path:%s].\n", options.imagePath);
        return SetupOutcome::kExitAtOnce;
    }
    const std::int64_t imageSize = StreamSize(run.imageFile.get());
    // The casts below keep the value only for a size within the 32-bit range; for others both
    // fields stay as they were.
    if (Loadable(imageSize)) {
        run.imageFileSize = static_cast<std::int32_t>(imageSize);
        run.info.imageSize = static_cast<std::uint32_t>(imageSize);
    }
    if (!ReserveFor(imageSize, &run.image)) {
        PrintResult(ZRERR_NOMEM);
        return SetupOutcome::kExitAtOnce;
    }
    // Prints the size as measured in 64 bits, so one too large to load still shows correctly ahead
    // of the read error.
    Out("Reading Firmware Image file of size:%" PRId64 "\n", imageSize);
    if (!ReadWhole(run.imageFile.get(), imageSize, run.image)) {
        Err("\n\nERROR: Failed to read the firmware image file\n");
        return SetupOutcome::kCleanupAndExit;
    }
    // Lets go of the stream as soon as the bytes are in memory; after a failed read it is still
    // held by run.
    run.imageFile.reset();
    return SetupOutcome::kReady;
}

// Takes the same steps as LoadImageFile, but records the size in run.info alone and does not print
// it.
SetupOutcome LoadBootloaderFile(Run& run) {
    const RunOptions& options = run.options;
    Out("Opening Bootloader file:%s\n", options.bootloaderPath);
    run.bootloaderFile.reset(platform::OpenInputFile(options.bootloaderPath));
    if (!run.bootloaderFile) {
        Err("\n\nERROR: Opening of bootloader file failed [path:%s].\n", options.bootloaderPath);
        return SetupOutcome::kExitAtOnce;
    }
    const std::int64_t bootloaderSize = StreamSize(run.bootloaderFile.get());
    if (Loadable(bootloaderSize)) run.info.bootloaderSize = static_cast<std::uint32_t>(bootloaderSize);
    if (!ReserveFor(bootloaderSize, &run.bootloader)) {
        PrintResult(ZRERR_NOMEM);
        return SetupOutcome::kExitAtOnce;
    }
    if (!ReadWhole(run.bootloaderFile.get(), bootloaderSize, run.bootloader)) {
        Err("\n\nERROR: Failed to read the bootloader file\n");
        return SetupOutcome::kCleanupAndExit;
    }
    run.bootloaderFile.reset();
    return SetupOutcome::kReady;
}

SetupOutcome SetUpRun(Run& run) {
    SetupOutcome outcome = OpenRunBus();
    // Each step is guarded by the outcome so far, so the first failure is returned unchanged:
    // after a failed image read the bootloader file is not opened and kCleanupAndExit comes back.
    if (outcome == SetupOutcome::kReady) outcome = ReserveContextBlock(run);
    if (outcome == SetupOutcome::kReady) outcome = LoadImageFile(run);
    if (outcome == SetupOutcome::kReady) outcome = LoadBootloaderFile(run);
    return outcome;
}

}  // namespace tervane
