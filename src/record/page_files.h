// SPDX-License-Identifier: Apache-2.0
#pragma once
// The line's page (its HTML, script, style and icon), built into the program
// from src/record/page/ so that the collector serves it with nothing to find
// on disk and nothing to fetch from elsewhere.

#include <span>
#include <string_view>

namespace tervane::record {

struct PageFile {
    std::string_view path;  // as requested: "/", "/line.js"
    std::string_view contentType;
    std::string_view body;
};

std::span<const PageFile> PageFiles();

}  // namespace tervane::record
