// SPDX-License-Identifier: Apache-2.0
#pragma once
// The run's events for a rig that follows it (TERVANE_EVENTS=FILE): JSON
// lines appended to FILE as the run goes, each one object written whole:
// the start, each step of the update as it begins, the pages sent, the end.
// They never change what the run prints or how it ends: without the
// variable, or with a file that cannot be opened, nothing is written.

#include <cstdint>
#include <string>

#include "image/update_status.h"
#include "image/update_progress.h"
#include "platform/append_file.h"

namespace tervane {

// The exit status of a run that ended before the update began.
constexpr int kRunNeverBegan = 1;

class RunEvents : public UpdateProgressListener {
public:
    // Events go to the file the variable names (null or empty: none), which
    // the start opens; the run's progress is listened to until destroyed.
    explicit RunEvents(const char* path);
    ~RunEvents() override;
    RunEvents(const RunEvents&) = delete;
    RunEvents& operator=(const RunEvents&) = delete;

    // image and bridge as the run uses them; null (or an empty image) for
    // none. Times count from here.
    void Start(const char* image, const char* bridge);
    void StepBegins(UpdateStep step) override;
    void PagesSent(std::int32_t done, std::int32_t total) override;
    // code: 0, the failure's negative result code, or kRunNeverBegan, whose
    // message says why: what was wrong with the bridge when it could not be
    // opened, else the error the run printed last. What the end reports beyond
    // the code (the partition written, the reboot time, the version read) is
    // taken from status as far as the run got.
    void End(int code, const UpdateStatus& status);

private:
    void Write(const std::string& line);
    std::int32_t Ms() const;

    std::string path_;
    platform::AppendFile file_ = platform::kNoAppendFile;
    UpdateProgressListener* previous_ = nullptr;
    std::int32_t startMs_ = 0;
    bool stepBegun_ = false;
    UpdateStep lastStep_ = UpdateStep::kReset;
};

// The message of a result code as a rig reads it: the tool's own text
// without its leading "ERROR: " and the blank lines around it.
std::string ResultText(int code);

}  // namespace tervane
