// SPDX-License-Identifier: Apache-2.0
#include "info/readout_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "console/result_printer.h"
#include "image/sfs_image.h"
#include "text/ascii_text.h"
#include "text/message_line.h"

namespace tervane {
namespace {

using Json = nlohmann::ordered_json;

// An sfsVersion of all ones stands for no version. Both outputs test for it before they use the
// text of SfsVersion, which would otherwise read 255.255.255.255.
constexpr std::uint32_t kNoSfsVersion = 0xFFFFFFFF;

// The buffer holds 63 characters and the terminator, and snprintf cuts off what is longer, so text
// of unknown length is joined on outside. The values pass through C varargs: each must have the
// type its conversion expects.
std::string Format(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Version(const std::int32_t (&words)[4]) {
    return Format("%d.%d.%d.%d", words[0], words[1], words[2], words[3]);
}

// One byte for each part, highest first: 0x01020304 gives 1.2.3.4.
std::string SfsVersion(std::uint32_t version) {
    return Format("%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

// The search stops at kFlashNameLength, because a name that fills the whole field has no
// terminator; all of its bytes are then taken.
std::string FlashName(const UpdateStatus& status) {
    return std::string(status.flashName, std::find(status.flashName, status.flashName + kFlashNameLength, '\0'));
}

// The message tervane prints for a code, without its line ends and "ERROR: " or "Warning: ".
std::string Reason(ResultCode code) {
    const char* message = ResultMessage(code);
    // A code without a message still gives the user its number.
    if (message == nullptr) return Format("error %d", code);
    std::string line = text::MessageLine(message);
    constexpr std::string_view kWarning = "Warning: ";
    if (line.starts_with(kWarning)) line.erase(0, kWarning.size());
    return line;
}

const char* YesNo(bool yes) { return yes ? "yes" : "no"; }

// Rows of cells, each column as wide as its widest cell, two spaces apart.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
    // Rows may differ in length: the list of widths grows to the longest row seen so far, and a
    // new column starts at width 0.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell of a row is not padded, so no line ends in spaces. The subtraction
            // cannot wrap, since a width is at least the size of each cell in its column. Beside
            // "Running firmware:" (17 characters), "Flash:" (6) gets 17 - 6 + 2 = 13 spaces.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

// Found by its position in the list, from the number in the status, not by the partitions' own
// active flags; that number must be a valid index.
const PartitionReadout& Active(const BoardReadout& readout) {
    return readout.partitions[readout.status.activePartition];
}

std::string PartitionFirmware(const PartitionReadout& partition) {
    return partition.carriesFirmwareVersion ? Version(partition.firmwareVersion) : "none";
}

// An image whose header was not found has no version to tell.
bool ImageCarriesVersion(const ImageVerdict& image) {
    // The comparison flag is tested first, so the version words are not looked at unless the image
    // was compared. The first word alone decides whether there is a version.
    return image.compared && CarriesFirmwareVersion(static_cast<std::uint32_t>(image.info.firmwareVersion[0]));
}

std::string ImageFirmware(const ImageVerdict& image) {
    return ImageCarriesVersion(image) ? Version(image.info.firmwareVersion) : "none";
}

// The caller has already formatted the version by the time this runs; without a carried version
// that text is dropped and the key holds null.
Json VersionOrNull(bool carried, const std::string& version) { return carried ? Json(version) : Json(nullptr); }

// Success becomes null, so a reader can test the key itself instead of comparing codes.
Json ErrorOrNull(ResultCode code) {
    if (code == ZR_OK) return nullptr;
    return Json{{"code", code}, {"message", Reason(code)}};
}

}  // namespace

std::string ReadoutTable(const BoardReadout& readout, const char* imagePath) {
    const UpdateStatus& status = readout.status;
    std::vector<std::vector<std::string>> lines = {
        {"Flash:", Format("%08xh", status.flashId) + " " + text::Printable(FlashName(status)) + ", status " +
                      Format("%08xh", status.flashStatus)},
    };
    // The version read and the boot time are shown only after a good boot; otherwise the reason
    // takes their place.
    if (readout.bootResult == ZR_OK)
        lines.push_back({"Running firmware:",
                         Version(status.firmwareVersionRead) + ", booted in " + Format("%d ms", status.rebootTimeMs)});
    else
        lines.push_back({"Running firmware:", "none: " + Reason(readout.bootResult)});

    // The headings are an ordinary first row, so they count towards the column widths too.
    std::vector<std::vector<std::string>> partitions = {
        {"Partition", "Tag", "Active", "Firmware", "SFS version", "Magic", "Size pages", "Storage boundary"}};
    for (const PartitionReadout& partition : readout.partitions)
        partitions.push_back({std::to_string(partition.index), partition.valid ? "SFSE" : "none",
                              YesNo(partition.active), PartitionFirmware(partition),
                              partition.sfsVersion == kNoSfsVersion ? "none" : SfsVersion(partition.sfsVersion),
                              Format("%08xh", partition.magic), std::to_string(partition.sizePages),
                              std::to_string(partition.storageBoundaryPage)});

    // Table ends each row with a line end, so one more leaves an empty line between the tables.
    std::string text = Table(lines) + "\n" + Table(partitions);
    // Without an image the report ends here and imagePath is not used.
    if (!readout.image) return text;

    const ImageVerdict& image = *readout.image;
    std::vector<std::vector<std::string>> verdict = {
        {"Image:", imagePath},
        {"Image valid:", image.refusal == ZR_OK ? "yes" : "no: " + Reason(image.refusal)},
        {"Firmware change:", PartitionFirmware(Active(readout)) + " -> " + ImageFirmware(image)},
        {"Target partition:", std::to_string(image.targetPartition)},
    };
    // These two answers come from the comparison. Without one their rows are left out, where the
    // JSON keeps the keys and sets them to null.
    if (image.compared) {
        verdict.push_back({"Magic number:", image.magicMatches ? "matches" : "differs: tervane needs -w"});
        verdict.push_back({"Storage size:", image.storageSizeMatches ? "matches" : "differs: tervane needs -f"});
    }
    verdict.push_back({"tervane would update:", YesNo(image.WouldUpdate())});
    return text + "\n" + Table(verdict);
}

std::string ReadoutJson(const BoardReadout& readout, const char* imagePath) {
    const UpdateStatus& status = readout.status;
    // The ordered type keeps keys in the order they are added, so the order of the statements
    // below is the order in the output.
    Json document;
    document["flash"] = {{"id", status.flashId}, {"name", FlashName(status)}, {"status", status.flashStatus}};
    // Made an array from the start, so that it would print as [] and not null if nothing were
    // added.
    Json partitions = Json::array();
    for (const PartitionReadout& partition : readout.partitions)
        partitions.push_back({
            {"index", partition.index},
            {"valid", partition.valid},
            {"active", partition.active},
            {"firmwareVersion", VersionOrNull(partition.carriesFirmwareVersion, Version(partition.firmwareVersion))},
            {"sfsVersion", VersionOrNull(partition.sfsVersion != kNoSfsVersion, SfsVersion(partition.sfsVersion))},
            {"magic", partition.magic},
            {"sizePages", partition.sizePages},
            {"storageBoundaryPage", partition.storageBoundaryPage},
        });
    document["partitions"] = partitions;
    // "running" and "bootError" are opposites: exactly one of them is null, depending on
    // bootResult. Both branches must be Json for the conditional to have one type.
    document["running"] = readout.bootResult == ZR_OK
                              ? Json{{"firmwareVersion", Version(status.firmwareVersionRead)},
                                     {"rebootTimeMs", status.rebootTimeMs}}
                              : Json(nullptr);
    document["bootError"] = ErrorOrNull(readout.bootResult);
    // With no image the "image" key is absent altogether, not null.
    if (readout.image) {
        const ImageVerdict& image = *readout.image;
        document["image"] = {
            {"file", imagePath},
            {"valid", image.refusal == ZR_OK},
            {"error", ErrorOrNull(image.refusal)},
            {"firmwareVersion", VersionOrNull(ImageCarriesVersion(image), Version(image.info.firmwareVersion))},
            {"targetPartition", image.targetPartition},
            {"magicMatches", image.compared ? Json(image.magicMatches) : Json(nullptr)},
            {"storageSizeMatches", image.compared ? Json(image.storageSizeMatches) : Json(nullptr)},
            {"wouldUpdate", image.WouldUpdate()},
        };
    }
    // A flash name is device bytes, not necessarily UTF-8.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tervane
