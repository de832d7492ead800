// SPDX-License-Identifier: Apache-2.0
#include "support/fake_append_files.h"

namespace tervane::testing {
namespace {

// Passes file operations to the real backend, but refuses writes and room checks with one fixed
// message while the disk is set full. The constructor installs the object and remembers the
// backend before it, which the destructor puts back, so nested fakes must end in reverse order.
constexpr char kNoSpace[] = "No space left on device";

}  // namespace

FakeAppendFiles::FakeAppendFiles() : previous_(platform::InstallAppendFiles(this)) {}

FakeAppendFiles::~FakeAppendFiles() {
    platform::InstallAppendFiles(previous_ == &platform::RealAppendFiles() ? nullptr : previous_);
}

platform::AppendFile FakeAppendFiles::Open(const char* path, std::string* why) {
    return platform::RealAppendFiles().Open(path, why);
}

// Goes through this class's AppendWhole so that both kinds of write share the full check and the
// count; the reason is dropped.
bool FakeAppendFiles::Append(platform::AppendFile file, const char* data, std::size_t size) {
    std::string why;
    return AppendWhole(file, data, size, &why);
}

bool FakeAppendFiles::AppendWhole(platform::AppendFile file, const char* data, std::size_t size, std::string* why) {
    if (full_) {
        ++failedWrites_;
        *why = kNoSpace;
        return false;
    }
    return platform::RealAppendFiles().AppendWhole(file, data, size, why);
}

void FakeAppendFiles::Close(platform::AppendFile file) { platform::RealAppendFiles().Close(file); }

bool FakeAppendFiles::RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) {
    // Not counted in failedWrites_, which counts refused writes alone.
    if (full_) {
        *why = kNoSpace;
        return false;
    }
    return platform::RealAppendFiles().RoomToWrite(folder, bytes, why);
}

}  // namespace tervane::testing
