// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one run owns from its setup to its cleanup, and the setup itself:
// the register bus first, then the mailbox context block and the two files.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "console/result_codes.h"
#include "driver/command_line.h"
#include "image/image_info.h"
#include "image/update_status.h"

namespace tervane {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using Buffer = std::unique_ptr<std::uint8_t[]>;

struct Run {
    RunOptions options;
    Buffer image;
    std::int32_t imageFileSize = 0;  // as loaded; ImageInfo.imageSize becomes the effective size
    Buffer bootloader;
    Buffer contextBlock;
    File imageFile;
    File bootloaderFile;
    ImageInfo info;
    UpdateStatus status;
};

enum class SetupOutcome {
    kReady,            // both files in memory: the update sequence begins
    kExitAtOnce,       // exit status 1, no cleanup
    kCleanupAndExit,   // a short read: exit status 1 through the common cleanup
};

// The size of an open stream, -1 when it cannot be told; its position is the
// same before and after.
std::int64_t StreamSize(std::FILE* stream);

// The steps of the setup, in the order SetUpRun takes them; each reports its
// own failure. The context block step also settles the bootloader path.
SetupOutcome OpenRunBus();
SetupOutcome ReserveContextBlock(Run& run);
SetupOutcome LoadImageFile(Run& run);
SetupOutcome LoadBootloaderFile(Run& run);

SetupOutcome SetUpRun(Run& run);

}  // namespace tervane
