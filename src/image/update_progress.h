// SPDX-License-Identifier: Apache-2.0
#pragma once
// How far an update has got, for whoever follows the run from outside (the
// events file): each step as it begins, in the order a run takes them, and
// the pages sent. Nobody is told unless a listener is installed.

#include <cstdint>

namespace tervane {

enum class UpdateStep { kReset, kDownload, kReadout, kBegin, kPages, kCommit, kErase, kReboot, kVersion };

// The step's name as rigs read it: "reset", "download", ...
const char* UpdateStepName(UpdateStep step);

class UpdateProgressListener {
public:
    virtual ~UpdateProgressListener() = default;
    virtual void StepBegins(UpdateStep step) = 0;
    virtual void PagesSent(std::int32_t done, std::int32_t total) = 0;
};

// Replaces the listener; null for none. Returns the previous one.
UpdateProgressListener* ListenToUpdateProgress(UpdateProgressListener* listener);

void BeginUpdateStep(UpdateStep step);
void ReportPagesSent(std::int32_t done, std::int32_t total);

}  // namespace tervane
