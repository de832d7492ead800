// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-gang from its command line to its exit status.

namespace tervane::gang {

int RunTervaneGang(int argc, const char* const* argv);

}  // namespace tervane::gang
