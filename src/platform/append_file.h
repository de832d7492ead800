// SPDX-License-Identifier: Apache-2.0
#pragma once
// A file that another process follows as it grows: each append is one write
// at the end of the file, so a reader never sees half of one beside another
// writer's, and nothing waits in a buffer of ours. Also whether a folder has
// room for what is about to be written in it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tervane::platform {

using AppendFile = std::intptr_t;
constexpr AppendFile kNoAppendFile = -1;

class AppendFileBackend {
public:
    virtual ~AppendFileBackend() = default;
    // Opens path for appending, creating it when missing, without ever
    // waiting; kNoAppendFile (with why, when asked) when it cannot be opened
    // or is not a regular file.
    virtual AppendFile Open(const char* path, std::string* why) = 0;
    // Writes size bytes at the end of the file; false when they were not all written.
    virtual bool Append(AppendFile file, const char* data, std::size_t size) = 0;
    // As Append, but a write cut short is taken back: the file ends as it
    // did before. For a file only this process writes. False with why.
    virtual bool AppendWhole(AppendFile file, const char* data, std::size_t size, std::string* why) = 0;
    virtual void Close(AppendFile file) = 0;
    // Whether bytes more can be written in folder now: written to a scratch
    // file there and taken back. False with the system's reason when not.
    virtual bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) = 0;
};

AppendFileBackend& RealAppendFiles();
// Replaces the backend; null goes back to the real one. Returns the previous one.
AppendFileBackend* InstallAppendFiles(AppendFileBackend* files);

AppendFile OpenAppendFile(const char* path, std::string* why = nullptr);
bool AppendToFile(AppendFile file, const char* data, std::size_t size);
bool AppendWholeToFile(AppendFile file, const char* data, std::size_t size, std::string* why);
void CloseAppendFile(AppendFile file);
bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why);

}  // namespace tervane::platform
