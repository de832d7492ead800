// SPDX-License-Identifier: Apache-2.0
#include "record/record_import.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/output.h"
#include "platform/input_file.h"
#include "record/record_command_line.h"
#include "record/record_time.h"
#include "record/store.h"

namespace tervane::record {
namespace {

// Loads files of board lines into the store, each file as a unit. RunImport checks the whole
// command line before it opens the store, then passes the files one by one to ImportFile, which
// reads, parses and stores. A file that fails is reported and counted, and the next one still gets
// its turn; the totals cover only the files that were stored.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// fread gives 0 both at the end and on an error, so ferror decides which it was. On false the text
// may hold part of the file and must not be used.
bool ReadWhole(const std::string& path, std::string* text) {
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenInputFile(path.c_str()));
    if (!file) return false;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text->append(buffer, got);
    return std::ferror(file.get()) == 0;
}

// One file, all or nothing. 0 when stored.
int ImportFile(Store& store, const std::string& path, PutResult* total) {
    std::string text;
    if (!ReadWhole(path, &text)) {
        Err("tervane-record import: %s: cannot be read\n", path.c_str());
        return 1;
    }
    std::vector<Record> records;
    std::string why;
    // The whole file is parsed before Put is called, so a bad last line keeps the sound lines
    // before it out of the store too.
    if (const std::size_t bad = ParseRecordLines(text, &records, &why); bad != 0) {
        Err("tervane-record import: %s:%zu: %s; nothing of the file stored\n", path.c_str(), bad, why.c_str());
        return 1;
    }
    PutResult result;
    if (store.Put(records, UtcNow(), &result, &why) != 0) {
        Err("tervane-record import: %s: not stored: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    Out("%s: %lld stored, %lld duplicates\n", path.c_str(), static_cast<long long>(result.stored),
        static_cast<long long>(result.duplicates));
    // Reached only after a successful Put, so a failed file adds nothing to the totals.
    total->stored += result.stored;
    total->duplicates += result.duplicates;
    return 0;
}

}  // namespace

int RunImport(int argc, const char* const* argv) {
    std::string url = kDefaultStore;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--db") {
            // The next argument is taken as the URL even if it starts with a dash. With --db given
            // twice, the last one counts.
            if (i + 1 >= argc || *argv[i + 1] == '\0') return RefuseCommandLine("import", "--db needs a URL");
            url = argv[++i];
        } else if (argument.starts_with("-")) {
            return RefuseCommandLine("import", "unknown option: " + std::string(argument));
        } else {
            files.emplace_back(argument);
        }
    }
    // Everything up to here is refused with status 2 before a store is opened.
    if (files.empty()) return RefuseCommandLine("import", "name the files to import");
    std::string why;
    const std::unique_ptr<Store> store = OpenStore(url, &why);
    if (!store) {
        Err("tervane-record import: %s\n", why.c_str());
        return 1;
    }
    PutResult total;
    int failed = 0;
    // ImportFile gives 1 for a failure, so the sum is the number of failed files. Files stored
    // before or after a failed one stay stored, though the exit status is 1.
    for (const std::string& path : files) failed += ImportFile(*store, path, &total);
    // A single file's own line already says it all. With three files, one of them bad: "40 stored,
    // 2 duplicates from 3 files; 1 not imported".
    if (files.size() > 1) {
        std::string line = std::to_string(total.stored) + " stored, " + std::to_string(total.duplicates) +
                           " duplicates from " + std::to_string(files.size()) + " files";
        if (failed > 0) line += "; " + std::to_string(failed) + " not imported";
        Out("%s\n", line.c_str());
    }
    return failed > 0 ? 1 : 0;
}

}  // namespace tervane::record
