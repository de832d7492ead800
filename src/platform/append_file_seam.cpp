// SPDX-License-Identifier: Apache-2.0
// Which appended-file backend is in use: the real one unless a test installed another.

#include "platform/append_file.h"

namespace tervane::platform {
namespace {

// Null means the real backend. The pointer is only borrowed: an installed backend must outlive its
// use here.
AppendFileBackend* g_files = nullptr;

// Looked up at each call, so a replacement takes effect at once, even for files opened through the
// previous backend.
AppendFileBackend& Files() { return g_files ? *g_files : RealAppendFiles(); }

}  // namespace

AppendFileBackend* InstallAppendFiles(AppendFileBackend* files) {
    AppendFileBackend* previous = g_files;
    g_files = files;
    // Never null: with nothing installed it names the real backend, so handing the result back
    // restores the earlier state.
    return previous ? previous : &RealAppendFiles();
}

AppendFile OpenAppendFile(const char* path, std::string* why) {
    // Gives the backend a string to write to when the caller wants no reason.
    std::string ignored;
    return Files().Open(path, why ? why : &ignored);
}
bool AppendToFile(AppendFile file, const char* data, std::size_t size) { return Files().Append(file, data, size); }
bool AppendWholeToFile(AppendFile file, const char* data, std::size_t size, std::string* why) {
    return Files().AppendWhole(file, data, size, why);
}
void CloseAppendFile(AppendFile file) { Files().Close(file); }
bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) {
    return Files().RoomToWrite(folder, bytes, why);
}

}  // namespace tervane::platform
