// SPDX-License-Identifier: Apache-2.0
#pragma once
// The tool's own fixed texts, as tests expect them byte for byte.

namespace tervane::testing {

// Holds the expected banner and usage text as inline constants, so that the test sources including
// them share one definition. Spaces and the closing newlines are part of the values.
inline constexpr char kBanner[] = "Velmora I2C firmware update demo tool\n\n";
// The adjacent literals join into one string, so each line needs its own newline escape. The array
// also counts the terminating null, which a comparison by sizeof would include.
inline constexpr char kUsage[] =
    "Usage:\n"
    "=====\n"
    "  tervane.exe <Options>\n"
    "  Options:\n"
    "---------\n"
    "  -h    :  this help information.\n"
    "  -s    :  specify the sfs image.\n"
    "  -b    :  specify the bootloader image.\n"
    "  -f    :  force trust sfs image, use this option will skip warning if size of persistent storage changed.\n"
    "  -e    :  Erase persistent storage area.\n"
    "  -w    :  don't check magic number between sfs image and device image before downloading.\n"
    "  -d    :  Disable resetting of the DSP using a GPIO line. When this option is used, the host demo code would\n"
    "           wait for the user to reset the DSP manually.\n"
    "  -c    :  Ignore last prompt for key-press. This option is useful for using this tool in automated testing.\n";

}  // namespace tervane::testing
