// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the fuzz targets share: a running bootloader that answers every
// mailbox command well, behind the register bus.

#include <cstdint>
#include <vector>

#include "support/fake_bridge.h"

namespace tervane::fuzzing {

// Sends everything the code under test prints nowhere, for the rest of the
// process: the bridge's failure lines would otherwise cost more than the runs.
void SilenceConsole();

// Flash queries get a fixed answer, partition reads an erased header (so
// every check passes) until the commit, after which partition 1 holds the
// header words of the update; the update opens on partition 1 and every page
// and the commit succeed. It counts what it was given.
class WellBehavedBootloader : public testing::RegisterDevice {
public:
    WellBehavedBootloader();

    std::uint32_t beginRange = 0;    // range length of the last CMD_BEGIN_UPDATE
    std::uint32_t pagesWritten = 0;  // CMD_WRITE_PAGE commands

protected:
    bool OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) override;
    bool OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) override;

private:
    void Execute();
    std::vector<std::uint8_t> registers_;
    std::vector<std::uint8_t> header_;  // words 0 to 64 of image page 0, as CMD_BEGIN_UPDATE carried them
    bool committed_ = false;
};

}  // namespace tervane::fuzzing
