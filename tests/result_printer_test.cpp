// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/result_printer.h"
#include "support/recording_console.h"

namespace tervane {
namespace {

using testing::ConsoleEvent;
using testing::RecordingConsole;

// Checks that PrintResult and PrintBootloaderResult turn numeric result codes into exact text on
// standard error. Each test walks a table of Printed rows; for each row it makes a fresh
// RecordingConsole, calls the printer and hands the console to ExpectPrinted. The console has to
// exist before the call, since that call is what it records. The two printers differ on a code
// they do not know: the first prints it as a number, the second prints nothing.
struct Printed {
    std::int32_t code;
    const char* text;  // what reaches standard error; "" for nothing
};

// Expects the text to arrive in one write to standard error and nothing on standard output.
void ExpectPrinted(const RecordingConsole& console, const Printed& row) {
    // Names the code in a failure message, as all rows fail at the same few lines below.
    SCOPED_TRACE(row.code);
    // The text is dereferenced unchecked, so a silent row must hold "" and not null. Silence means
    // no recorded event at all, on either stream.
    if (*row.text == '\0') {
        EXPECT_TRUE(console.Events().empty());
        return;
    }
    // A failed ASSERT returns from this helper alone, so the caller's loop still goes on to the
    // next row. It also guards the lines below, which read event 0 and must not do so on an empty
    // list.
    ASSERT_EQ(console.Events().size(), 1u);
    EXPECT_EQ(console.Events()[0].kind, ConsoleEvent::kStderr);
    EXPECT_EQ(console.Events()[0].text, row.text);
}

TEST(PrintResult, PrintsTheMessageOfEachCode) {
    // Texts are compared whole, so the space before the newline in -125 counts. -122 and -147 lie
    // between named codes but have no message of their own. INT32_MIN has no positive counterpart
    // in 32 bits, so a printer that negated the code first would overflow on it.
    const Printed rows[] = {
        {0, ""},
        {-101, "\n\nERROR: ZRERR_MIS_ENDIANNESS.\n"},
        {-102, "\n\nERROR: Write Failed.\n"},
        {-103, "\n\nERROR: Invalid Data.\n"},
        {-104, "\n\nERROR: Checksum failed.\n"},
        {-105, "\n\nERROR: ZRERR_FAILED.\n"},
        {-106, "\n\nERROR: Invalid Parameter.\n"},
        {-107, "\n\nERROR: ZRERR_NOMEM.\n"},
        {-108, "\n\nERROR: I2C function is not set.\n"},
        {-109, "\n\nERROR: Memory Update Failed.\n"},
        {-110, "\n\nERROR: Device is not Reset.\n"},
        {-111, "\n\nERROR: ZRERR_DEVICE_OUT_OF_CONTROL.\n"},
        {-112, "\n\nERROR: ZRERR_UPDATE_EEPROM_FAILED.\n"},
        {-113, "\n\nERROR: Invalid Bootloader.\n"},
        {-114, "\n\nERROR: Invalid Firmware Image.\n"},
        {-115, "\n\nERROR: Time-out waiting for Reset.\n"},
        {-116, "\n\nERROR: Aborting. Exceeded max number of retries.\n"},
        {-117, "\n\nERROR: Fatal error happened. Aborting.\n"},
        {-118, "\n\nERROR: CRC Check Error.\n"},
        {-119, "\n\nERROR: ZRERR_I2C_ERROR.\n"},
        {-120, "\n\nERROR: Bootloader Not Found.\n"},
        {-121, "\n\nERROR: Firmware Image Not Found.\n"},
        {-122, "\n\nERROR: UNKNOWN ERROR CODE err_no = -122\n"},
        {-123, "\n\nERROR: Aborting. timeout waiting for device\n"},
        {-124, "\n\nERROR: ZRERR_NULL_POINTER\n"},
        {-125, "\n\nERROR: Got I2C message error. \n"},
        {-126, "\n\nERROR: ZRERR_SEND_I2C_ERROR\n"},
        {-127, "\n\nERROR: ZRERR_NO_MORE_DATA\n"},
        {-128, "\n\nERROR: Unsupported flash memory!\n"},
        {-147, "\n\nERROR: UNKNOWN ERROR CODE err_no = -147\n"},
        {-148, "\n\nERROR: ZRERR_IMAGE_HEADERSIZE_MISMATCH,mismatch between tervane tool and FW.\n"},
        {-201, "\n\nERROR: The data size for I2C write is NOT 4 bytes aligned \n"},
        {-202, "\n\nERROR: The I2C write address is NOT 4 bytes aligned \n"},
        {-203, "\n\nERROR: The data size for I2C read is NOT 4 bytes aligned \n"},
        {-204, "\n\nERROR: The I2C read address is NOT 4 bytes aligned \n"},
        {-301, "\n\nERROR: ZRERR_FW_NO_RESPONSE\n"},
        {-302, "\n\nERROR: In-correct Firmware Version \n"},
        {-303, "\n\nERROR: Firmware Cannot Boot\n"},
        {-401, "\n\nWarning: Magic Number Mis-match\n"},
        {-402, "\n\nWarning: Partition Sizes between the Firmware and the Image don't match\n"},
        // Codes outside the table, bootloader numbers among them, are printed as numbers.
        {-1, "\n\nERROR: UNKNOWN ERROR CODE err_no = -1\n"},
        {-100, "\n\nERROR: UNKNOWN ERROR CODE err_no = -100\n"},
        {5, "\n\nERROR: UNKNOWN ERROR CODE err_no = 5\n"},
        {-403, "\n\nERROR: UNKNOWN ERROR CODE err_no = -403\n"},
        {INT32_MIN, "\n\nERROR: UNKNOWN ERROR CODE err_no = -2147483648\n"},
    };
    for (const Printed& row : rows) {
        // With one console for the whole loop, events of earlier rows would add up and the check
        // for a single event would fail from the second message on.
        RecordingConsole console;
        PrintResult(row.code);
        ExpectPrinted(console, row);
    }
}

TEST(PrintBootloaderResult, PrintsOnlyTheCodesOfTheBootloaderTable) {
    // The same number can mean different things to the two printers: -1 is unknown to PrintResult
    // but an I2C message error here, and -115 has a message there and none here. -13 and -19 bound
    // the gap between -12 and -20.
    const Printed rows[] = {
        {-1, "\n\nERROR: Bootloader. Got I2C message error.\n"},
        {-2, "\n\nERROR: Bootloader. Got Checksum error.\n"},
        {-3, "\n\nERROR: Bootloader. Got BLERR_LENGTH error.\n"},
        {-4, "\n\nERROR: Bootloader. Got Timeout error.\n"},
        {-5, "\n\nERROR: Bootloader. Unsupported flash memory!\n"},
        {-6, "\n\nERROR: Bootloader. Got BLERR_NPROT error.\n"},
        {-7, "\n\nERROR: Bootloader. Got BLERR_ERASE error.\n"},
        {-8, "\n\nERROR: Bootloader. Got BLERR_WRITE error.\n"},
        {-9, "\n\nERROR: Bootloader. Got BLERR_VERIFY error.\n"},
        {-10, "\n\nERROR: Bootloader. Got Invalid Command error.\n"},
        {-11, "\n\nERROR: Bootloader. Got BLERR_NOTHING_TO_DO error.\n"},
        {-12, "\n\nERROR: Bootloader. Got Invalid SFS Header error.\n"},
        {-20, "\n\nERROR: Bootloader. Got BLERR_I2C_INTERNAL error.\n"},
        {0, ""},
        {-13, ""},
        {-19, ""},
        {-21, ""},
        {-115, ""},
        {1, ""},
    };
    for (const Printed& row : rows) {
        RecordingConsole console;
        PrintBootloaderResult(row.code);
        ExpectPrinted(console, row);
    }
}

}  // namespace
}  // namespace tervane
