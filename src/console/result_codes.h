// SPDX-License-Identifier: Apache-2.0
#pragma once
// Result codes: 0 is success, every failure has its own negative value.
// The bootloader's own numbering (BLERR_*) is what the device reports.

#include <cstdint>

namespace tervane {

using ResultCode = std::int32_t;

// PrintResult prints nothing for this value and ResultText answers it with the success text, so no
// failure may use 0. Failures stay negative, which keeps them apart from kRunNeverBegan, the 1 of
// a run that ended before its update.
constexpr ResultCode ZR_OK = 0;
constexpr ResultCode ZRERR_MIS_ENDIANNESS = -101;
constexpr ResultCode ZRERR_WRITE_FAILED = -102;
constexpr ResultCode ZRERR_INVALID_DATA = -103;
constexpr ResultCode ZRERR_CHECKSUM = -104;
constexpr ResultCode ZRERR_FAILED = -105;
constexpr ResultCode ZRERR_INVALID_PARAMETER = -106;
constexpr ResultCode ZRERR_NOMEM = -107;
constexpr ResultCode ZRERR_I2C_NOT_SET = -108;
constexpr ResultCode ZRERR_MEMORY_UPDATE_FAILED = -109;
constexpr ResultCode ZRERR_DEVICE_NOT_RESET = -110;
constexpr ResultCode ZRERR_DEVICE_OUT_OF_CONTROL = -111;
constexpr ResultCode ZRERR_UPDATE_EEPROM_FAILED = -112;
constexpr ResultCode ZRERR_INVALID_BOOTLOADER = -113;
constexpr ResultCode ZRERR_INVALID_IMAGE = -114;
constexpr ResultCode ZRERR_RESET_TIMEOUT = -115;
constexpr ResultCode ZRERR_RETRIES_EXCEEDED = -116;
constexpr ResultCode ZRERR_FATAL = -117;
constexpr ResultCode ZRERR_CRC = -118;
constexpr ResultCode ZRERR_I2C_ERROR = -119;
constexpr ResultCode ZRERR_BOOTLOADER_NOT_FOUND = -120;
constexpr ResultCode ZRERR_IMAGE_NOT_FOUND = -121;
// The numbers run without a gap from -101 to -121; -122 is not defined here, so PrintResult would
// report it as unknown.
constexpr ResultCode ZRERR_DEVICE_TIMEOUT = -123;
constexpr ResultCode ZRERR_NULL_POINTER = -124;
constexpr ResultCode ZRERR_I2C_MESSAGE = -125;
constexpr ResultCode ZRERR_SEND_I2C_ERROR = -126;
constexpr ResultCode ZRERR_NO_MORE_DATA = -127;
constexpr ResultCode ZRERR_UNSUPPORTED_FLASH = -128;
constexpr ResultCode ZRERR_DEVICE_REJECTED = -147;
constexpr ResultCode ZRERR_IMAGE_HEADERSIZE_MISMATCH = -148;
// The four alignment codes tell size from address and write from read; their messages all give the
// unit as 4 bytes.
constexpr ResultCode ZRERR_WRITE_SIZE_ALIGN = -201;
constexpr ResultCode ZRERR_WRITE_ADDR_ALIGN = -202;
constexpr ResultCode ZRERR_READ_SIZE_ALIGN = -203;
constexpr ResultCode ZRERR_READ_ADDR_ALIGN = -204;
constexpr ResultCode ZRERR_FW_NO_RESPONSE = -301;
// Besides ZR_OK, the one code for which RunEvents::End reports the firmware version, provided the
// version step had begun.
constexpr ResultCode ZRERR_FW_VERSION_MISMATCH = -302;
constexpr ResultCode ZRERR_FW_CANNOT_BOOT = -303;
constexpr ResultCode ZRERR_MAGIC_MISMATCH = -401;
constexpr ResultCode ZRERR_PARTITION_SIZE_MISMATCH = -402;

// These values lie between -1 and -20, clear of the ZRERR_ range, and have a table of their own:
// -2 given to PrintBootloaderResult finds the checksum message, but given to PrintResult it comes
// out as an unknown code.
constexpr std::int32_t BLERR_I2C_MESSAGE = -1;
constexpr std::int32_t BLERR_CHECKSUM = -2;
constexpr std::int32_t BLERR_LENGTH = -3;
constexpr std::int32_t BLERR_TIMEOUT = -4;
constexpr std::int32_t BLERR_UNSUPPORTED_FLASH = -5;
constexpr std::int32_t BLERR_NPROT = -6;
constexpr std::int32_t BLERR_ERASE = -7;
constexpr std::int32_t BLERR_WRITE = -8;
constexpr std::int32_t BLERR_VERIFY = -9;
constexpr std::int32_t BLERR_INVALID_COMMAND = -10;
constexpr std::int32_t BLERR_NOTHING_TO_DO = -11;
constexpr std::int32_t BLERR_INVALID_SFS_HEADER = -12;
constexpr std::int32_t BLERR_I2C_INTERNAL = -20;

}  // namespace tervane
