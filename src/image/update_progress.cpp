// SPDX-License-Identifier: Apache-2.0
#include "image/update_progress.h"

namespace tervane {
namespace {

// Holds one process-wide listener and passes it each step and page count as the update code
// reports them; with none installed, reports are dropped. The pointer is neither owned nor locked,
// so a listener must stay alive until it is replaced.
UpdateProgressListener* g_listener = nullptr;

}  // namespace

const char* UpdateStepName(UpdateStep step) {
    switch (step) {
        case UpdateStep::kReset: return "reset";
        case UpdateStep::kDownload: return "download";
        case UpdateStep::kReadout: return "readout";
        case UpdateStep::kBegin: return "begin";
        case UpdateStep::kPages: return "pages";
        case UpdateStep::kCommit: return "commit";
        case UpdateStep::kErase: return "erase";
        case UpdateStep::kReboot: return "reboot";
        case UpdateStep::kVersion: return "version";
    }
    // Reached only by a value outside the enumerators, which gets an empty name.
    return "";
}

UpdateProgressListener* ListenToUpdateProgress(UpdateProgressListener* listener) {
    UpdateProgressListener* previous = g_listener;
    g_listener = listener;
    return previous;
}

void BeginUpdateStep(UpdateStep step) {
    if (g_listener != nullptr) g_listener->StepBegins(step);
}

void ReportPagesSent(std::int32_t done, std::int32_t total) {
    if (g_listener != nullptr) g_listener->PagesSent(done, total);
}

}  // namespace tervane
