// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.

#include <string>

namespace tervane::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace tervane::testing
