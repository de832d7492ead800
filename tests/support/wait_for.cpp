// SPDX-License-Identifier: Apache-2.0
#include "support/wait_for.h"

#include <chrono>
#include <thread>

namespace tervane::testing {

// Polls the condition up to 12000 times with 10 ms between, giving up after about 120 seconds of
// sleep.
bool WaitFor(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 12000; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace tervane::testing
