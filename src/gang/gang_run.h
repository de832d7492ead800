#pragma once
// tervane-gang from its command line to its exit status.

namespace tervane::gang {

int RunTervaneGang(int argc, const char* const* argv);

}  // namespace tervane::gang
