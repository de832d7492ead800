// SPDX-License-Identifier: Apache-2.0
// The host side of the DSP protocols fed with arbitrary register values: the
// bootloader download, the whole partition update through the mailbox, and
// the boot wait with the version readout. Every register read takes the next
// four bytes of the input and fails once the input is used up; writes always
// go through. Time is virtual and every transfer takes some of it, so each
// bounded wait ends. The first byte picks what runs.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "console/result_codes.h"
#include "fuzz_support.h"
#include "image/partition_update.h"
#include "image_builder.h"
#include "protocol/boot_detection.h"
#include "protocol/bootloader_download.h"
#include "protocol/mailbox.h"
#include "support/fake_bridge.h"
#include "support/virtual_clock.h"

namespace tervane::fuzzing {
namespace {

constexpr std::uint64_t kTransferNs = 100000;
// Counter reads move time this far, so that the busy-waits take few reads.
constexpr std::uint64_t kCounterStepNs = 1000000;

class FuzzedDsp : public testing::RegisterDevice {
public:
    FuzzedDsp(std::span<const std::uint8_t> input, testing::VirtualClock& clock) : input_(input), clock_(clock) {}

protected:
    bool OnWrite(std::uint32_t, const std::uint8_t*, std::uint32_t) override {
        clock_.Advance(kTransferNs);
        return true;
    }
    bool OnRead(std::uint32_t, std::uint8_t* data, std::uint32_t count) override {
        clock_.Advance(kTransferNs);
        if (input_.size() < count) return false;
        std::memcpy(data, input_.data(), count);
        input_ = input_.subspan(count);
        return true;
    }

private:
    std::span<const std::uint8_t> input_;
    testing::VirtualClock& clock_;
};

void Require(bool condition) {
    if (!condition) std::abort();
}

bool OneOf(ResultCode result, std::initializer_list<ResultCode> results) {
    for (ResultCode r : results)
        if (r == result) return true;
    return false;
}

const std::vector<std::uint8_t>& Image(sim::ImageLayout* layout) {
    static sim::ImageLayout builtLayout;
    static const std::vector<std::uint8_t> image = [] {
        sim::ImageRecipe recipe;
        recipe.payload = sim::GeneratePayload(9000, true);
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!sim::BuildImage(recipe, &bytes, &builtLayout, &error)) std::abort();
        return bytes;
    }();
    *layout = builtLayout;
    return image;
}

void Download(std::uint8_t sizeByte) {
    // Up to three blocks, and now and then a size that is not whole words.
    const std::uint32_t size = sizeByte % 3 * kBootloaderBlockBytes + sizeByte / 3 * 4 + (sizeByte % 7 == 0 ? 2 : 0);
    const std::vector<std::uint8_t> bootloader(size, 0x5A);
    const ResultCode result = DownloadBootloader(bootloader.data(), size, false);
    Require(OneOf(result, {ZR_OK, ZRERR_RESET_TIMEOUT, ZRERR_I2C_ERROR, ZRERR_RETRIES_EXCEEDED, ZRERR_FATAL,
                           ZRERR_FAILED, ZRERR_WRITE_SIZE_ALIGN, ZRERR_DEVICE_TIMEOUT, ZRERR_INVALID_DATA}));
}

void Update() {
    sim::ImageLayout layout;
    const std::vector<std::uint8_t>& bytes = Image(&layout);
    const std::span<const std::uint8_t> image(bytes);
    std::uint8_t block[kMailboxContextBlockBytes] = {};
    MailboxContext* context = MailboxContextIn(block);
    ImageInfo info{};
    info.imageSize = static_cast<std::uint32_t>(image.size());
    UpdateStatus status{};
    ResultCode result = PrepareUpdate(context, image, true, true, info, status);
    Require(result <= 0);
    if (result != ZR_OK) return;
    Require(status.firstPage == layout.sfsmPage && status.endPage == layout.sfskPage + 1);
    for (std::int32_t i = 1; i < status.progressSteps && result == ZR_OK; ++i) {
        result = SendNextPage(context, status, image);
        Require(result <= 0);
    }
    if (result != ZR_OK) return;
    result = FinishUpdate(context, status, image, true);
    Require(result <= 0);
    // Pages are erased only after a good verdict.
    Require(result != ZRERR_CRC || !status.storageErased);
}

void Boot() {
    ImageInfo info{};
    for (int i = 0; i < 4; ++i) info.firmwareVersion[i] = i + 1;
    UpdateStatus status{};
    const ResultCode result = WaitFirmwareBoot(status, info, false);
    Require(result <= 0);
    Require((result == ZRERR_FW_CANNOT_BOOT) == (status.rebootTimeMs == -1));
}

}  // namespace
}  // namespace tervane::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tervane::fuzzing::SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervane;
    if (size < 2) return 0;
    testing::VirtualClock clock;
    clock.SetReadStepNs(fuzzing::kCounterStepNs);
    fuzzing::FuzzedDsp dsp(std::span(data + 2, size - 2), clock);
    testing::ScopedBridge bridge(dsp);
    switch (data[0] % 3) {
        case 0: fuzzing::Download(data[1]); break;
        case 1: fuzzing::Update(); break;
        default: fuzzing::Boot(); break;
    }
    return 0;
}
