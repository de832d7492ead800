// SPDX-License-Identifier: Apache-2.0
#pragma once
// The readout as the user sees it: a short aligned table, or one JSON document.

#include <string>

#include "info/board_readout.h"

namespace tervane {

// imagePath names the image of readout.image, when there is one.
std::string ReadoutTable(const BoardReadout& readout, const char* imagePath);
std::string ReadoutJson(const BoardReadout& readout, const char* imagePath);

}  // namespace tervane
