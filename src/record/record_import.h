// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-record import: a station's JSON lines, from a file it could not send.

namespace tervane::record {

// argv[0] is "import". Its exit status.
int RunImport(int argc, const char* const* argv);

}  // namespace tervane::record
