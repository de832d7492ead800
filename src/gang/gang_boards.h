// SPDX-License-Identifier: Apache-2.0
#pragma once
// The boards of a gang: the command line's, named 1, 2, ... by position, then
// a rig file's, one a line; each with a name that makes a file name and a
// bridge that no other board names.

#include <string>
#include <vector>

#include "gang/gang_command_line.h"

namespace tervane::gang {

struct GangBoard {
    std::string name;
    std::string bridge;  // its TERVANE_BRIDGE value
};

// Reads a rig file's text: one board a line (its name and its bridge), blank
// lines, and comments from a "#" that begins a word. False, with a message
// that names the file and the line, for anything else; names and text from
// the file show in it as the live view shows them (\xNN).
bool ParseRigFile(const std::string& contents, const std::string& fileName, std::vector<GangBoard>* boards,
                  std::string* error);

// False, with a message, when two boards share a name (case ignored: they
// would share a log file where case is not told apart) or a bridge.
bool CheckBoards(const std::vector<GangBoard>& boards, std::string* error);

// The boards the options name, checked; false, with a message, when the rig
// file cannot be read or used, or there is no board at all.
bool GatherBoards(const GangOptions& options, std::vector<GangBoard>* boards, std::string* error);

}  // namespace tervane::gang
