// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

// Hands the process arguments to RunTervane, whose result becomes the exit status.
int main(int argc, char** argv) { return tervane::RunTervane(argc, argv); }
