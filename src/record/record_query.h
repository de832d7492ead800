// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-record query: yield, records or failures from the store, on the
// command line.

namespace tervane::record {

// argv[0] is "query". Its exit status.
int RunQuery(int argc, const char* const* argv);

}  // namespace tervane::record
