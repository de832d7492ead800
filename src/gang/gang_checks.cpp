// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_checks.h"

#include <filesystem>

#include "console/output.h"
#include "driver/command_line.h"
#include "platform/bridge_connection.h"
#include "text/ascii_text.h"

namespace tervane::gang {
namespace {

using text::Printable;

// The names Windows gives to devices in every folder.
bool IsWindowsDeviceName(const std::string& base) {
    // Lowered once, so that "Nul" and "COM1" match the lists below.
    const std::string lower = text::AsciiLower(base);
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (lower == device) return true;
    // The length test comes first and keeps lower[3] in range. "com1" to "com9" match; "com0" and
    // "com10" do not.
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

// "" when path is a regular file; otherwise what it is instead.
std::string NotAFile(const std::string& path) {
    std::error_code error;
    // This follows symbolic links, so a link to a regular file is accepted. The error_code form
    // reports failure through the status instead of throwing.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::is_regular_file(status)) return {};
    if (!std::filesystem::exists(status)) return "no such file";
    return std::filesystem::is_directory(status) ? "a folder, not a file" : "not a regular file";
}

// Adds at most one refusal and lets the caller go on, so that one pass finds every problem.
void CheckFile(const char* what, const std::string& path, std::vector<std::string>* refusals) {
    if (const std::string why = NotAFile(path); !why.empty())
        refusals->push_back(std::string(what) + " " + Printable(path) + ": " + why);
}

}  // namespace

// The part before the first dot is what is compared: "nul.tar.gz" gives "nul" and is refused,
// while "null.txt" gives "null" and passes. A name without a dot is compared whole.
std::string NameRefusal(const std::string& name) {
    if (name.starts_with("-")) return "a name may not begin with '-'";
    // "NUL.txt" is the device as much as "NUL" is.
    if (IsWindowsDeviceName(name.substr(0, name.find('.'))))
        return "a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file name";
    return {};
}

std::vector<std::string> RefusalsBeforeStart(const GangOptions& options, const std::vector<GangBoard>& boards) {
    std::vector<std::string> refusals;
    CheckFile("the image", options.imagePath, &refusals);
    // Without -b the runs get no bootloader argument and use their own default, so that default is
    // the file to check.
    CheckFile("the bootloader", options.bootloaderPath.empty() ? kDefaultBootloaderPath : options.bootloaderPath,
              &refusals);
    for (const GangBoard& board : boards) {
        const std::string named = "board " + Printable(board.name) + ": ";
        // The name and the bridge are tested apart, so one board can add two refusals.
        if (const std::string why = NameRefusal(board.name); !why.empty()) refusals.push_back(named + why);
        std::string why;
        if (!platform::CheckBridgeValue(board.bridge, &why))
            refusals.push_back(named + "bridge " + Printable(board.bridge) + ": " + Printable(why));
    }
    return refusals;
}

bool CheckBeforeStart(const GangOptions& options, const std::vector<GangBoard>& boards) {
    const std::vector<std::string> refusals = RefusalsBeforeStart(options, boards);
    // The refusal is passed as an argument, not as the format, so a '%' in a path prints as it is.
    for (const std::string& refusal : refusals) Err("tervane-gang: %s\n", refusal.c_str());
    return refusals.empty();
}

}  // namespace tervane::gang
