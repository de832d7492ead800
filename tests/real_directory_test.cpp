// SPDX-License-Identifier: Apache-2.0
// The directory listing of the platform this build runs on, on a real
// temporary directory.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/directory.h"
#include "support/working_directory.h"

namespace tervane {
namespace {

using platform::kMaxPath;
using platform::WideChar;

// Calls the Win32-shaped functions of platform::RealDirectory() and checks their results and error
// codes. The listing tests make a ScopedWorkingDirectory first, since relative names created
// afterwards land in it and WorkingDirectory() builds the search pattern from it. An error code is
// read straight after the call that failed, before another call can replace it.
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorNoMoreFiles = 18;

std::wstring WorkingDirectory() {
    WideChar buffer[kMaxPath] = {};
    const std::uint32_t length = platform::RealDirectory().GetCurrentDirectoryW(kMaxPath, buffer);
    // On success the returned length leaves out the closing NUL, so it is the exact size of the
    // text.
    return std::wstring(buffer, length);
}

// The names here are ASCII.
std::string Narrow(const WideChar* name) {
    std::string text;
    for (; *name != 0; ++name) text.push_back(static_cast<char>(*name));
    return text;
}

TEST(RealDirectory, ReadsTheWorkingDirectoryOrTheSizeItNeeds) {
    testing::ScopedWorkingDirectory directory;
    const std::wstring path = WorkingDirectory();
    EXPECT_EQ(path, std::filesystem::current_path().wstring());

    // Two units are too few for the path. The call then returns the size needed with the NUL
    // counted: 21 for a path of 20 characters.
    WideChar small[2] = {L'x', L'x'};
    EXPECT_EQ(platform::RealDirectory().GetCurrentDirectoryW(2, small), path.size() + 1);
}

TEST(RealDirectory, ListsEveryEntryWithItsDirectoryBit) {
    testing::ScopedWorkingDirectory directory;
    directory.AddFile("a.sfs");
    directory.AddFile("b.SFS");
    std::filesystem::create_directory("x.sfs");

    platform::DirectoryBackend& real = platform::RealDirectory();
    const std::wstring pattern = WorkingDirectory() + L"\\*";
    platform::FindData data;
    const platform::FindHandle find = real.FindFirstFileW(pattern.c_str(), &data);
    ASSERT_NE(find, platform::kInvalidFindHandle);
    std::map<std::string, bool> entries;
    do {
        // FindFirstFileW has already filled data with the first entry, so it is stored before
        // FindNextFileW overwrites it. The map makes the listing order irrelevant.
        entries[Narrow(data.cFileName)] = (data.dwFileAttributes & platform::kFileAttributeDirectory) != 0;
    } while (real.FindNextFileW(find, &data));
    // The loop ends on failure as well as at the end; this code tells them apart.
    EXPECT_EQ(real.GetLastError(), kErrorNoMoreFiles);
    EXPECT_TRUE(real.FindClose(find));

    // The folder x.sfs is named like a file, so its bit must come from the attributes.
    const std::map<std::string, bool> expected = {
        {".", true}, {"..", true}, {"a.sfs", false}, {"b.SFS", false}, {"x.sfs", true}};
    EXPECT_EQ(entries, expected);
}

TEST(RealDirectory, AMissingDirectoryCannotBeListed) {
    testing::ScopedWorkingDirectory directory;
    const std::wstring pattern = WorkingDirectory() + L"\\missing\\*";
    platform::FindData data;
    EXPECT_EQ(platform::RealDirectory().FindFirstFileW(pattern.c_str(), &data), platform::kInvalidFindHandle);
    EXPECT_EQ(platform::RealDirectory().GetLastError(), kErrorPathNotFound);
}

TEST(RealDirectory, ConvertsAWholeNameBufferToTheAnsiCodePage) {
    const WideChar name[kMaxPath] = L"a.sfs";
    char converted[kMaxPath];
    // Filled with 'x' so that a NUL in the last place must have been written by the conversion.
    std::memset(converted, 'x', sizeof converted);
    EXPECT_EQ(platform::RealDirectory().WideCharToMultiByteAcp(name, kMaxPath, converted, kMaxPath),
              static_cast<int>(kMaxPath));
    EXPECT_STREQ(converted, "a.sfs");
    EXPECT_EQ(converted[kMaxPath - 1], '\0');

    EXPECT_EQ(platform::RealDirectory().WideCharToMultiByteAcp(name, kMaxPath, converted, 5), 0)
        << "a buffer too small for the text";
}

}  // namespace
}  // namespace tervane
