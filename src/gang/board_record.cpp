// SPDX-License-Identifier: Apache-2.0
#include "gang/board_record.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/host.h"
#include "text/sha256.h"
#include "version.h"

namespace tervane::gang {

// Gathers what identifies a gang's runs: the image's digest and size, the tool version and the
// station in one shared context, and a random id for each run. The image is read whole into
// memory, so digest and size come from the same bytes. When no station name can be found the
// context is already partly filled, so use it only after true.
bool MakeRecordContext(const std::string& imagePath, const std::string& stationName, RecordContext* context,
                       std::string* why) {
    std::ifstream in(imagePath, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in) {
        *why = "cannot read the image " + imagePath;
        return false;
    }
    context->imageSha256 = text::Sha256Hex(image.data(), image.size());
    context->imageSize = static_cast<std::int64_t>(image.size());
    context->image = std::filesystem::path(imagePath).filename().string();
    context->toolVersion = kVersion;
    context->station = stationName.empty() ? platform::HostName() : stationName;
    if (context->station.empty()) {
        *why = "this host gives no name: name the station with --station-name";
        return false;
    }
    return true;
}

std::string NewRunId() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::RandomBytes(bytes.data(), bytes.size())) return {};
    // Only the high half of the byte is replaced: 0xab becomes 0x4b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    // The top two bits become 10, so this group starts with 8, 9, a or b: 0xff becomes 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    // 32 digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}


}  // namespace tervane::gang
