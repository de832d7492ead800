#include "protocol/confirmed_read.h"

#include <cstring>
#include <vector>

#include "bridge/register_bus.h"

namespace tervane {
namespace {

// Reads into `again` with `read` until it matches `data`, each miss becoming
// the value the next read must match.
template <typename Read>
ResultCode ReadUntilTwoAgree(std::uint8_t* data, std::uint8_t* again, std::uint32_t length, Read read) {
    for (int attempt = 0; attempt < kConfirmReadAttempts; ++attempt) {
        const ResultCode result = read(again);
        if (result != ZR_OK) return result;
        if (std::memcmp(data, again, length) == 0) return ZR_OK;
        std::memcpy(data, again, length);
    }
    return ZRERR_INVALID_DATA;
}

}  // namespace

ResultCode ConfirmBlock(std::uint32_t address, void* data, std::uint32_t length) {
    std::vector<std::uint8_t> again(length);
    return ReadUntilTwoAgree(static_cast<std::uint8_t*>(data), again.data(), length,
                             [&](std::uint8_t* into) { return ReadBlock(address, into, length); });
}

ResultCode ConfirmRegister(std::uint32_t address, std::uint32_t* word) {
    std::uint32_t again = 0;
    return ReadUntilTwoAgree(reinterpret_cast<std::uint8_t*>(word), reinterpret_cast<std::uint8_t*>(&again),
                             sizeof again, [&](std::uint8_t*) {
                                 return ReadRegisters(address, &again, 1) < 0 ? ZRERR_I2C_ERROR : ZR_OK;
                             });
}

}  // namespace tervane
