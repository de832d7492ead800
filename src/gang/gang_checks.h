// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the gang checks before it starts any run, so that a tray is refused
// whole rather than started and failed board by board: the files every run
// loads, each board's name as a file name, and each board's bridge value.

#include <string>
#include <vector>

#include "gang/gang_boards.h"
#include "gang/gang_command_line.h"

namespace tervane::gang {

// Why a board's name cannot name its log and events files, wherever the rig
// file is used: a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// any case, with or without an extension), or a leading '-'. Empty when
// there is no reason.
std::string NameRefusal(const std::string& name);

// Every reason not to start, one line each (names and paths printable):
// the image or the bootloader (given, or tervane's default) that is not a
// regular file, a board whose name NameRefusal refuses, and a board whose
// bridge value a run could not read. Opens no bridge and creates nothing.
std::vector<std::string> RefusalsBeforeStart(const GangOptions& options, const std::vector<GangBoard>& boards);

// Says each refusal on standard error as its own "tervane-gang: " line;
// true when there was none, so that the gang may start.
bool CheckBeforeStart(const GangOptions& options, const std::vector<GangBoard>& boards);

}  // namespace tervane::gang
