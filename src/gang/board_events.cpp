// SPDX-License-Identifier: Apache-2.0
#include "gang/board_events.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/input_file.h"
#include "platform/uninherited_file.h"

namespace tervane::gang {
namespace {

using Json = nlohmann::json;

template <typename T>
bool Take(const Json& event, const char* key, T* to) {
    const auto found = event.find(key);
    if (found == event.end()) return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return false;
    } else {
        if (!found->is_number_integer()) return false;
    }
    *to = found->get<T>();
    return true;
}

}  // namespace

void ApplyEventLine(const std::string& line, BoardState* board, RunEnd* end) {
    const Json event = Json::parse(line, nullptr, false);
    std::string kind;
    if (!event.is_object() || !Take(event, "event", &kind)) return;
    if (kind == "step") {
        if (Take(event, "step", &board->step)) board->steps.push_back(board->step);
    } else if (kind == "pages") {
        std::int32_t done = 0;
        std::int32_t total = 0;
        if (Take(event, "done", &done) && Take(event, "total", &total) && total > 0 && done >= 0) {
            board->pagesDone = done;
            board->pagesTotal = total;
        }
    } else if (kind == "end") {
        RunEnd taken;
        // Without a code and a verdict the line says nothing the gang can judge by.
        if (!Take(event, "code", &taken.code) || !Take(event, "pass", &taken.pass)) return;
        taken.seen = true;
        Take(event, "message", &taken.message);
        Take(event, "partition", &taken.partition);
        Take(event, "firmwareVersion", &taken.firmwareVersion);
        Take(event, "totalMs", &taken.totalMs);
        *end = taken;
    }
}

bool OpenEventsFile(const std::string& path, EventsFile* file, std::string* error) {
    // Emptied: lines a run wrote before this one would read as this run's.
    file->path = path;
    std::string why;
    file->stream.reset(platform::OpenUninheritedFile(path, "w+b", &why));
    file->offset = 0;
    file->partial.clear();
    if (!file->stream) *error = "cannot open " + path + ": " + why;
    return file->stream != nullptr;
}

std::vector<std::string> ReadEventLines(EventsFile* file, bool finished) {
    if (file->stream) {
        // From where the last read stopped, which forgets the end it met
        // there and what the stream held back (not every C runtime does on
        // its own).
        platform::SeekInputFile(file->stream.get(), static_cast<std::int64_t>(file->offset), SEEK_SET);
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file->stream.get())) > 0;) {
            file->offset += got;
            file->partial.append(chunk, got);
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t newline; (newline = file->partial.find('\n', start)) != std::string::npos; start = newline + 1)
        lines.push_back(file->partial.substr(start, newline - start));
    file->partial.erase(0, start);
    if (finished && !file->partial.empty()) {
        lines.push_back(file->partial);
        file->partial.clear();
    }
    return lines;
}

}  // namespace tervane::gang
