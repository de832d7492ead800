// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_run.h"

// Hands the command line to RunTervaneGang and makes its return value the exit status.
int main(int argc, char** argv) { return tervane::gang::RunTervaneGang(argc, argv); }
