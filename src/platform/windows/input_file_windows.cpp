// Input files on Windows: fopen refuses a directory by itself; ftell and
// fseek work in a 32-bit long, so the 64-bit forms are used.

#include <cstdio>

#include "platform/input_file.h"

namespace tervane::platform {

std::FILE* OpenInputFile(const char* path) { return std::fopen(path, "rb"); }

std::int64_t TellInputFile(std::FILE* stream) { return _ftelli64(stream); }

bool SeekInputFile(std::FILE* stream, std::int64_t offset, int origin) {
    return _fseeki64(stream, offset, origin) == 0;
}

}  // namespace tervane::platform
