// SPDX-License-Identifier: Apache-2.0
#include "record/record_command_line.h"

// Hands the arguments to RunTervaneRecord and exits with its status.
int main(int argc, char** argv) { return tervane::record::RunTervaneRecord(argc, argv); }
