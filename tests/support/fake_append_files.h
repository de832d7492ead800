// SPDX-License-Identifier: Apache-2.0
#pragma once
// The appended-file backend for tests: the real files, on a disk a test can
// fill: while full, every write fails as a full disk's does, nothing of it
// written, and no folder has room.

#include "platform/append_file.h"

namespace tervane::testing {

class FakeAppendFiles : public platform::AppendFileBackend {
public:
    FakeAppendFiles();
    ~FakeAppendFiles() override;

    void SetFull(bool full) { full_ = full; }
    int FailedWrites() const { return failedWrites_; }

    platform::AppendFile Open(const char* path, std::string* why) override;
    bool Append(platform::AppendFile file, const char* data, std::size_t size) override;
    bool AppendWhole(platform::AppendFile file, const char* data, std::size_t size, std::string* why) override;
    void Close(platform::AppendFile file) override;
    bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) override;

private:
    platform::AppendFileBackend* previous_;
    bool full_ = false;
    int failedWrites_ = 0;
};

}  // namespace tervane::testing
