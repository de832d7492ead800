// SPDX-License-Identifier: Apache-2.0
#include "info/info_run.h"

// Hands the command line to RunTervaneInfo and returns its exit status.
int main(int argc, char** argv) { return tervane::RunTervaneInfo(argc, argv); }
