// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_boards.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "text/ascii_text.h"

namespace tervane::gang {
namespace {

// A name becomes DIR/NAME.log: letters, digits, '.', '_' and '-' only, and no
// name that is a directory's.
bool UsableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can be.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// What a bridge value opens, so that two spellings of one device compare
// equal: the kind and the device up to the first option; a file or socket path
// made absolute, a driver selector without case.
std::string BridgeDevice(const std::string& bridge) {
    // For "sim:a,x" the colon is at 3 and the comma at 5, so one character, "a", is taken as the
    // device. Without a comma the length comes out huge and substr stops at the end of the string.
    // A value with no colon is compared whole.
    const std::size_t colon = bridge.find(':');
    if (colon == std::string::npos) return bridge;
    const std::string kind = bridge.substr(0, colon + 1);
    std::string device = bridge.substr(colon + 1, bridge.find(',', colon) - colon - 1);
    if (kind == "driver:") return kind + text::AsciiLower(device);
    if (kind == "sim:" || kind == "unix:") {
        // The error_code form does not throw; when it fails, the path is compared as it was
        // written. Normalising is lexical, so "a/../b" equals "b", but symbolic links are not
        // followed.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(device, error);
        if (!error) device = absolute.lexically_normal().string();
    }
    return kind + device;
}

}  // namespace

// Appends to *boards, which may already hold the command line's. Boards read before a bad line
// stay in it, so the list is not to be used after false.
bool ParseRigFile(const std::string& contents, const std::string& fileName, std::vector<GangBoard>* boards,
                  std::string* error) {
    using text::Printable;
    std::istringstream lines(contents);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Splitting into words would drop the '\r' anyway; removing it here keeps it out of the
        // line quoted in an error.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> fields;
        // Stops at the first word that begins with '#', so "a sim:x # note" gives two fields,
        // while the '#' inside "a#b" stays part of the word and is left to the checks below.
        for (std::string word; words >> word && word[0] != '#';) fields.push_back(word);
        if (fields.empty()) continue;
        const std::string where = Printable(fileName) + " line " + std::to_string(number) + ": ";
        if (fields.size() != 2) {
            *error = where + "expected a board's name and its bridge, found \"" + Printable(line) + "\"";
            return false;
        }
        if (!UsableName(fields[0])) {
            *error = where + "a board's name holds only letters, digits, '.', '_' and '-', not \"" +
                     Printable(fields[0]) + "\"";
            return false;
        }
        boards->push_back({fields[0], fields[1]});
    }
    return true;
}

bool CheckBoards(const std::vector<GangBoard>& boards, std::string* error) {
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // Comparing with earlier boards alone meets each pair once. A rig board named "1" clashes
        // here with the first bridge of the command line.
        for (std::size_t j = 0; j < i; ++j) {
            if (text::SameIgnoringAsciiCase(boards[i].name, boards[j].name)) {
                *error = "two boards are named \"" + text::Printable(boards[i].name) + "\"";
                return false;
            }
            if (BridgeDevice(boards[i].bridge) == BridgeDevice(boards[j].bridge)) {
                *error = "boards " + text::Printable(boards[j].name) + " and " + text::Printable(boards[i].name) +
                         " both name the bridge " + text::Printable(boards[i].bridge) + ": one run per bridge";
                return false;
            }
        }
    }
    return true;
}

bool GatherBoards(const GangOptions& options, std::vector<GangBoard>* boards, std::string* error) {
    // The command line's boards go in first, so their numbers do not depend on the rig file.
    for (std::size_t i = 0; i < options.bridges.size(); ++i)
        boards->push_back({std::to_string(i + 1), options.bridges[i]});
    if (!options.rigPath.empty()) {
        std::error_code notFile;
        std::ifstream file(options.rigPath, std::ios::binary);
        // Opening a directory succeeds on some platforms, so an open stream is not proof enough of
        // a readable file.
        if (!std::filesystem::is_regular_file(options.rigPath, notFile) || !file.is_open()) {
            *error = "cannot read the rig file " + text::Printable(options.rigPath);
            return false;
        }
        const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!ParseRigFile(contents, options.rigPath, boards, error)) return false;
    }
    if (boards->empty()) {
        *error = "no boards: name their bridges on the command line or in a rig file (--rig)";
        return false;
    }
    // Checked once both sources are in, so that a clash between the command line and the rig file
    // is found too.
    return CheckBoards(*boards, error);
}

}  // namespace tervane::gang
