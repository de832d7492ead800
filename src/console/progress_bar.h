// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one-line progress bar drawn with console cursor moves and text
// attributes, and the PASS and FAIL banners.

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/console.h"

namespace tervane {

struct ProgressBar {
    // Stops a spinner that is still running, so that no thread outlives the bar.
    ~ProgressBar();

    platform::ConsoleHandle consoleOut = 0;
    platform::ScreenBufferInfo screenInfo;
    // Whether ProgressInit could read the screen info: when it could not,
    // standard output is no console, and nothing goes to the console device.
    bool onConsole = false;
    std::int32_t lastFilledColumn = 1;
    std::int32_t lastFailureColumn = 0;
    std::atomic<std::int32_t> spinnerStopFlag{0};
    std::thread spinnerThread;
};

// The one bar of the process.
ProgressBar& TheProgressBar();

// Console text attributes.
constexpr std::uint16_t kAttrGreen = 2;
constexpr std::uint16_t kAttrRed = 4;
constexpr std::uint16_t kAttrDarkYellow = 6;
constexpr std::uint16_t kAttrDefault = 7;
constexpr std::uint16_t kAttrBrightRed = 12;
constexpr std::uint16_t kAttrYellow = 14;

void ProgressInit(std::int32_t total);
void ProgressUpdate(std::int32_t mode, std::int32_t position, std::int32_t state, std::int32_t total);
void ShowBanner(bool pass);

}  // namespace tervane
