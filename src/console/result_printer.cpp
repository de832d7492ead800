// SPDX-License-Identifier: Apache-2.0
#include "console/result_printer.h"

#include "console/output.h"

namespace tervane {
namespace {

// Turns numeric codes into the text shown on standard error. Two constant tables pair codes with
// complete messages, and one linear search serves both, giving null for a code without an entry.
// The print functions differ in what they make of that null: a result code is still reported by
// its number, while a bootloader code passes in silence. No state is kept between calls, and the
// texts are string literals, so a returned pointer stays valid as long as the process runs.
struct Message {
    // Has to be unique within its table, because Find stops at the first match and a second entry
    // would never be printed.
    std::int32_t code;
    // Carries its own blank lines and closing line break, since it is printed as it stands;
    // ResultText passes it through text::MessageLine first.
    const char* text;
};

// ZRERR_DEVICE_REJECTED has no message of its own and is printed as a number.
constexpr Message kResultMessages[] = {
    {ZRERR_MIS_ENDIANNESS, "\n\nERROR: ZRERR_MIS_ENDIANNESS.\n"},
    {ZRERR_WRITE_FAILED, "\n\nERROR: Write Failed.\n"},
    {ZRERR_INVALID_DATA, "\n\nERROR: Invalid Data.\n"},
    {ZRERR_CHECKSUM, "\n\nERROR: Checksum failed.\n"},
    {ZRERR_FAILED, "\n\nERROR: ZRERR_FAILED.\n"},
    {ZRERR_INVALID_PARAMETER, "\n\nERROR: Invalid Parameter.\n"},
    {ZRERR_NOMEM, "\n\nERROR: ZRERR_NOMEM.\n"},
    {ZRERR_I2C_NOT_SET, "\n\nERROR: I2C function is not set.\n"},
    {ZRERR_MEMORY_UPDATE_FAILED, "\n\nERROR: Memory Update Failed.\n"},
    {ZRERR_DEVICE_NOT_RESET, "\n\nERROR: Device is not Reset.\n"},
    {ZRERR_DEVICE_OUT_OF_CONTROL, "\n\nERROR: ZRERR_DEVICE_OUT_OF_CONTROL.\n"},
    {ZRERR_UPDATE_EEPROM_FAILED, "\n\nERROR: ZRERR_UPDATE_EEPROM_FAILED.\n"},
    {ZRERR_INVALID_BOOTLOADER, "\n\nERROR: Invalid Bootloader.\n"},
    {ZRERR_INVALID_IMAGE, "\n\nERROR: Invalid Firmware Image.\n"},
    {ZRERR_RESET_TIMEOUT, "\n\nERROR: Time-out waiting for Reset.\n"},
    {ZRERR_RETRIES_EXCEEDED, "\n\nERROR: Aborting. Exceeded max number of retries.\n"},
    {ZRERR_FATAL, "\n\nERROR: Fatal error happened. Aborting.\n"},
    {ZRERR_CRC, "\n\nERROR: CRC Check Error.\n"},
    {ZRERR_I2C_ERROR, "\n\nERROR: ZRERR_I2C_ERROR.\n"},
    {ZRERR_BOOTLOADER_NOT_FOUND, "\n\nERROR: Bootloader Not Found.\n"},
    {ZRERR_IMAGE_NOT_FOUND, "\n\nERROR: Firmware Image Not Found.\n"},
    {ZRERR_DEVICE_TIMEOUT, "\n\nERROR: Aborting. timeout waiting for device\n"},
    {ZRERR_NULL_POINTER, "\n\nERROR: ZRERR_NULL_POINTER\n"},
    {ZRERR_I2C_MESSAGE, "\n\nERROR: Got I2C message error. \n"},
    {ZRERR_SEND_I2C_ERROR, "\n\nERROR: ZRERR_SEND_I2C_ERROR\n"},
    {ZRERR_NO_MORE_DATA, "\n\nERROR: ZRERR_NO_MORE_DATA\n"},
    {ZRERR_UNSUPPORTED_FLASH, "\n\nERROR: Unsupported flash memory!\n"},
    {ZRERR_IMAGE_HEADERSIZE_MISMATCH,
     "\n\nERROR: ZRERR_IMAGE_HEADERSIZE_MISMATCH,mismatch between tervane tool and FW.\n"},
    {ZRERR_WRITE_SIZE_ALIGN, "\n\nERROR: The data size for I2C write is NOT 4 bytes aligned \n"},
    {ZRERR_WRITE_ADDR_ALIGN, "\n\nERROR: The I2C write address is NOT 4 bytes aligned \n"},
    {ZRERR_READ_SIZE_ALIGN, "\n\nERROR: The data size for I2C read is NOT 4 bytes aligned \n"},
    {ZRERR_READ_ADDR_ALIGN, "\n\nERROR: The I2C read address is NOT 4 bytes aligned \n"},
    {ZRERR_FW_NO_RESPONSE, "\n\nERROR: ZRERR_FW_NO_RESPONSE\n"},
    {ZRERR_FW_VERSION_MISMATCH, "\n\nERROR: In-correct Firmware Version \n"},
    {ZRERR_FW_CANNOT_BOOT, "\n\nERROR: Firmware Cannot Boot\n"},
    {ZRERR_MAGIC_MISMATCH, "\n\nWarning: Magic Number Mis-match\n"},
    {ZRERR_PARTITION_SIZE_MISMATCH, "\n\nWarning: Partition Sizes between the Firmware and the Image don't match\n"},
};

// A number the device reports and a result code may share a meaning but not a value: a checksum
// error is -2 here and -104 above. A code added to the header needs an entry here too, or
// PrintBootloaderResult stays silent about it.
constexpr Message kBootloaderMessages[] = {
    {BLERR_I2C_MESSAGE, "\n\nERROR: Bootloader. Got I2C message error.\n"},
    {BLERR_CHECKSUM, "\n\nERROR: Bootloader. Got Checksum error.\n"},
    {BLERR_LENGTH, "\n\nERROR: Bootloader. Got BLERR_LENGTH error.\n"},
    {BLERR_TIMEOUT, "\n\nERROR: Bootloader. Got Timeout error.\n"},
    {BLERR_UNSUPPORTED_FLASH, "\n\nERROR: Bootloader. Unsupported flash memory!\n"},
    {BLERR_NPROT, "\n\nERROR: Bootloader. Got BLERR_NPROT error.\n"},
    {BLERR_ERASE, "\n\nERROR: Bootloader. Got BLERR_ERASE error.\n"},
    {BLERR_WRITE, "\n\nERROR: Bootloader. Got BLERR_WRITE error.\n"},
    {BLERR_VERIFY, "\n\nERROR: Bootloader. Got BLERR_VERIFY error.\n"},
    {BLERR_INVALID_COMMAND, "\n\nERROR: Bootloader. Got Invalid Command error.\n"},
    {BLERR_NOTHING_TO_DO, "\n\nERROR: Bootloader. Got BLERR_NOTHING_TO_DO error.\n"},
    {BLERR_INVALID_SFS_HEADER, "\n\nERROR: Bootloader. Got Invalid SFS Header error.\n"},
    {BLERR_I2C_INTERNAL, "\n\nERROR: Bootloader. Got BLERR_I2C_INTERNAL error.\n"},
};

// Taking the table as a reference to an array lets the compiler deduce N, so entries can be added
// without a count to keep in step.
template <std::size_t N>
const char* Find(const Message (&table)[N], std::int32_t code) {
    for (const Message& message : table)
        if (message.code == code) return message.text;
    // A normal answer, not an error: both print functions test for it before they hand a text to
    // Err.
    return nullptr;
}

}  // namespace

// Null also comes back for ZR_OK, which has no entry, so a caller that reads null as an unknown
// code must deal with success first, as PrintResult and ResultText do.
const char* ResultMessage(ResultCode code) { return Find(kResultMessages, code); }

void PrintResult(ResultCode code) {
    // Without this exit, success would miss the table and be printed as an unknown code with
    // err_no = 0.
    if (code == ZR_OK) return;
    if (const char* text = ResultMessage(code)) {
        // The text is passed as an argument rather than as the format, so a percent sign in a
        // message would be printed literally.
        Err("%s", text);
        return;
    }
    Err("\n\nERROR: UNKNOWN ERROR CODE err_no = %d\n", code);
}

// Needs no test for 0, because the bootloader table has no entry for it and the null from Find
// suppresses the output.
void PrintBootloaderResult(std::int32_t code) {
    if (const char* text = Find(kBootloaderMessages, code)) Err("%s", text);
}

}  // namespace tervane
