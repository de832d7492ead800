// SPDX-License-Identifier: Apache-2.0
#pragma once
// What every board line of a gang carries besides the run's own result: the
// station, the image (name, size, digest) and the tool's version, the same
// for every board of a gang; and what makes each run's line its own: an id
// no other run has, and when it started and ended.

#include <cstdint>
#include <string>

#include "text/iso_time.h"

namespace tervane::gang {

struct RecordContext {
    std::string station;      // --station-name, or the host's name
    std::string image;        // the image file's name, without its folder
    std::int64_t imageSize = 0;
    std::string imageSha256;  // 64 lowercase hex digits
    std::string toolVersion;  // as --version prints the number
};

// Reads the image once (its size and digest) and names the station: the
// given name, or the host's. False, with why, when the image cannot be read
// or the host has no name to give.
bool MakeRecordContext(const std::string& imagePath, const std::string& stationName, RecordContext* context,
                       std::string* why);

// A new UUID (version 4) from the system's random source, as
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"; empty when that source fails.
std::string NewRunId();

using text::IsoUtc;

}  // namespace tervane::gang
