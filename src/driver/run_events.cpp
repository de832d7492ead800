// SPDX-License-Identifier: Apache-2.0
#include "driver/run_events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "bridge/bridge_device.h"
#include "console/output.h"
#include "console/result_codes.h"
#include "console/result_printer.h"
#include "platform/clock.h"
#include "text/json_text.h"
#include "text/message_line.h"
#include "version.h"

namespace tervane {
namespace {

// Keys in the order they are written, as a reader of the file expects them.
using Json = nlohmann::ordered_json;

constexpr char kSuccessText[] = "Firmware Downloaded Successfully.";

bool Reached(bool begun, UpdateStep last, UpdateStep step) {
    return begun && static_cast<int>(last) >= static_cast<int>(step);
}

std::string Version(const std::int32_t* words) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", words[0], words[1], words[2], words[3]);
    return text;
}

// Why a run ended before its update: the line that said what was wrong with
// its bridge, where there was one, rather than the tool's own "Cannot open
// I2C interface" that follows it; otherwise the error it printed last.
std::string NeverBeganText() {
    const std::string& bridge = BridgeOpenFailure();
    return bridge.empty() ? text::MessageLine(LastErrText()) : bridge;
}

// One event as its line. Paths come as the system gave them, which need not
// be UTF-8: bytes that are not stand replaced rather than stop the line.
std::string Line(const Json& event) {
    return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string ResultText(int code) {
    if (code == ZR_OK) return kSuccessText;
    if (const char* message = ResultMessage(code)) return text::MessageLine(message);
    return "UNKNOWN ERROR CODE err_no = " + std::to_string(code);
}

RunEvents::RunEvents(const char* path)
    : path_(path != nullptr ? path : ""), previous_(ListenToUpdateProgress(this)) {}

RunEvents::~RunEvents() {
    ListenToUpdateProgress(previous_);
    if (file_ != platform::kNoAppendFile) platform::CloseAppendFile(file_);
}

std::int32_t RunEvents::Ms() const { return platform::ProcessClockMs() - startMs_; }

void RunEvents::Write(const std::string& line) {
    if (file_ == platform::kNoAppendFile) return;
    // A failed write loses that line only: the run goes on as without the file.
    platform::AppendToFile(file_, line.data(), line.size());
}

void RunEvents::Start(const char* image, const char* bridge) {
    startMs_ = platform::ProcessClockMs();
    if (!path_.empty()) file_ = platform::OpenAppendFile(path_.c_str());
    Write(Line({{"event", "start"},
                {"ms", Ms()},
                {"version", kVersion},
                {"image", text::TextOrNull(image != nullptr ? image : "")},
                {"bridge", text::TextOrNull(bridge != nullptr ? bridge : "")}}));
}

void RunEvents::StepBegins(UpdateStep step) {
    stepBegun_ = true;
    lastStep_ = step;
    Write(Line({{"event", "step"}, {"ms", Ms()}, {"step", UpdateStepName(step)}}));
}

void RunEvents::PagesSent(std::int32_t done, std::int32_t total) {
    Write(Line({{"event", "pages"}, {"ms", Ms()}, {"done", done}, {"total", total}}));
}

void RunEvents::End(int code, const UpdateStatus& status) {
    // The target is the partition written once the pages began; the reboot
    // time is measured once the firmware signalled, before its version is asked.
    const bool partitionKnown = Reached(stepBegun_, lastStep_, UpdateStep::kPages);
    const bool booted = Reached(stepBegun_, lastStep_, UpdateStep::kVersion);
    const bool versionRead = booted && (code == ZR_OK || code == ZRERR_FW_VERSION_MISMATCH);
    const std::int32_t ms = Ms();
    Write(Line({{"event", "end"},
                {"ms", ms},
                {"code", code},
                {"pass", code == ZR_OK},
                {"message", code == kRunNeverBegan ? NeverBeganText() : ResultText(code)},
                {"partition", partitionKnown ? Json(status.targetPartition) : Json(nullptr)},
                {"firmwareVersion", versionRead ? Json(Version(status.firmwareVersionRead)) : Json(nullptr)},
                {"rebootMs", booted ? Json(status.rebootTimeMs) : Json(nullptr)},
                {"totalMs", ms}}));
}

}  // namespace tervane
