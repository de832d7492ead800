// SPDX-License-Identifier: Apache-2.0
#include "board_options.h"

#include <cstdint>
#include <string_view>

namespace tervane::sim {
namespace {

// Turns a bridge value such as "board.bin,size=2M,cut=40" into a flash path and a filled options
// record. ParseBoardValue splits off the path, resets the options to their defaults and walks the
// remaining items from left to right. ApplyOption picks the field for each key, and the small
// parsers above it check the text before anything is stored in the options. The first bad item
// ends the parse with an error message, and the options then still hold what the earlier items
// set.
constexpr std::uint32_t kMaxBootWindowMs = 600000;
constexpr std::uint32_t kLargestCommandCode = 0x3F;
constexpr std::int32_t kLowestDeviceError = -32;  // six bits, two's complement

// Takes decimal digits, or hex digits after 0x, and nothing else: a sign, a space or a trailing
// character fails. A leading zero does not mean octal, so "010" is 10. The output is written only
// on success.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    int base = 10;
    // A bare "0x" is too short to count as a prefix; it stays decimal and fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Without this check an empty text would pass as 0, and "corrupt=" would pick block 0.
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Tests the limit before multiplying, so the result can neither pass max nor wrap. With
        // max 63, "63" passes because 6 is not above (63 - 3) / 10 = 6, while "64" fails because 6
        // is above (63 - 4) / 10 = 5. The first half keeps max - digit from going below zero.
        if (static_cast<std::uint64_t>(digit) > max || result > (max - digit) / base) return false;
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// "N:M" into its two halves.
bool SplitPair(std::string_view text, std::string_view* first, std::string_view* second) {
    // Splits at the first colon only; later ones stay in the second half, which lets the stuck key
    // split its value twice.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    *first = text.substr(0, colon);
    *second = text.substr(colon + 1);
    return true;
}

// "N[:BIT]": a transfer number from 1 and a data bit, bit 0 when left out.
bool ParseTransferBit(std::string_view text, std::uint64_t* transfer, std::uint32_t* bit) {
    std::string_view number = text, bitText = "0";
    // "5:3" gives transfer 5 and bit 3. A trailing colon, as in "5:", leaves the bit text empty
    // and is refused instead of falling back to bit 0.
    if (text.find(':') != std::string_view::npos) SplitPair(text, &number, &bitText);
    std::uint64_t b;
    if (!ParseUnsigned(number, UINT64_MAX, transfer) || *transfer == 0 || !ParseUnsigned(bitText, UINT32_MAX, &b))
        return false;
    *bit = static_cast<std::uint32_t>(b);
    return true;
}

// "20k" gives 20480, which is five units of 4096. "17k" gives 17408 and is refused, since 1024
// bytes are left over.
bool ParseSize(std::string_view text, std::uint32_t* bytes) {
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) unit = 1024;
    else if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    std::uint64_t count;
    // The count is limited before it is scaled: at most 2^28 times 2^20 is 2^48, so the 64-bit
    // product cannot overflow.
    if (!ParseUnsigned(text, kMaxPartitionBytes, &count)) return false;
    const std::uint64_t total = count * unit;
    if (total < kMinPartitionBytes || total > kMaxPartitionBytes || total % 4096 != 0) return false;
    *bytes = static_cast<std::uint32_t>(total);
    return true;
}

// Matches these four spellings exactly, so "100K" or "100000" is refused.
bool ParseBus(std::string_view text, std::uint32_t* hz) {
    if (text == "100k") *hz = 100000;
    else if (text == "400k") *hz = 400000;
    else if (text == "1m") *hz = 1000000;
    else if (text == "0") *hz = 0;
    else return false;
    return true;
}

bool ParseCommandCode(std::string_view text, std::uint8_t* code) {
    std::uint64_t value;
    if (!ParseUnsigned(text, kLargestCommandCode, &value)) return false;
    *code = static_cast<std::uint8_t>(value);
    return true;
}

// The sign is required and the magnitude runs from 1 to 32: "-5" gives -5, while "5", "-0" and
// "-33" fail. The length test comes first so that text[0] exists.
bool ParseDeviceError(std::string_view text, std::int32_t* error) {
    std::uint64_t magnitude;
    if (text.size() < 2 || text[0] != '-' || !ParseUnsigned(text.substr(1), -kLowestDeviceError, &magnitude) ||
        magnitude == 0)
        return false;
    *error = -static_cast<std::int32_t>(magnitude);
    return true;
}

// Applies one key=value; returns the expected form of the value when it is bad.
const char* ApplyOption(std::string_view key, std::string_view value, BoardOptions* options, bool* known) {
    *known = true;
    FaultPlan& faults = options->faults;
    std::uint64_t n;
    // When a key is repeated, single values are overwritten by the last one, while the fault sets
    // and maps gather entries; a map entry is replaced only when its number or code is the same.
    if (key == "size") {
        if (ParseSize(value, &options->partitionBytes)) return nullptr;
        return "bytes per partition, a multiple of 4096 from 16k to 256M (k and M suffixes)";
    }
    if (key == "bus") return ParseBus(value, &options->busHz) ? nullptr : "100k, 400k, 1m or 0";
    if (key == "latency") {
        if (value != "0" && value != "1") return "0 or 1";
        options->deviceLatency = value == "1";
        return nullptr;
    }
    if (key == "window") {
        if (!ParseUnsigned(value, kMaxBootWindowMs, &n) || n == 0) return "milliseconds, 1 to 600000";
        options->bootWindowMs = static_cast<std::uint32_t>(n);
        return nullptr;
    }
    if (key == "stats") {
        if (value.empty()) return "a file name";
        options->statsPath = std::string(value);
        return nullptr;
    }
    if (key == "present") {
        if (value.empty()) return "a file name";
        options->presentPath = std::string(value);
        return nullptr;
    }
    if (key == "fail" || key == "cut") {
        // Zero is refused because transfers count from 1, and a cut at 0 would mean no cut at all.
        if (!ParseUnsigned(value, UINT64_MAX, &n) || n == 0) return "a transfer number from 1";
        if (key == "fail") faults.failTransfers.insert(n);
        else faults.cutAtTransfer = n;
        return nullptr;
    }
    if (key == "flip" || key == "flipread" || key == "flipread2") {
        std::uint32_t bit;
        if (!ParseTransferBit(value, &n, &bit)) {
            return key == "flip" ? "WRITE[:BIT], a write transfer number from 1 and a bit of its data"
                                 : "READ[:BIT], a read transfer number from 1 and a bit of its data";
        }
        (key == "flip" ? faults.flipWrites : key == "flipread" ? faults.flipReads : faults.flipReadsTwice)[n] = bit;
        return nullptr;
    }
    if (key == "stuck") {
        std::string_view first, rest, width, level;
        std::uint64_t w;
        // "12:3:ff" splits into 12 and "3:ff", then into 3 and "ff": reads 12 to 14 return 0xFF.
        // The level must be one of the three spellings, so the choice below needs to test only for
        // "00".
        if (!SplitPair(value, &first, &rest) || !SplitPair(rest, &width, &level) ||
            !ParseUnsigned(first, UINT64_MAX, &n) || n == 0 || !ParseUnsigned(width, kMaxStuckReads, &w) ||
            w < kMinStuckReads || (level != "00" && level != "ff" && level != "FF"))
            return "READ:COUNT:00|ff, a read transfer number from 1, 2 to 4 reads and the level";
        faults.stuckReads[n] = {static_cast<std::uint32_t>(w), static_cast<std::uint8_t>(level == "00" ? 0x00 : 0xFF)};
        return nullptr;
    }
    if (key == "stale") {
        if (!ParseUnsigned(value, UINT64_MAX, &n) || n == 0) return "a read transfer number from 1";
        faults.staleReads.insert(n);
        return nullptr;
    }
    if (key == "error") {
        std::string_view code, error;
        std::uint8_t c;
        std::int32_t e;
        if (!SplitPair(value, &code, &error) || !ParseCommandCode(code, &c) || !ParseDeviceError(error, &e))
            return "CODE:ERROR, a command code 0 to 63 and a device error -1 to -32";
        faults.commandErrors[c] = e;
        return nullptr;
    }
    if (key == "hang") {
        std::uint8_t c;
        if (!ParseCommandCode(value, &c)) return "a command code 0 to 63";
        faults.hangCommands.insert(c);
        return nullptr;
    }
    if (key == "corrupt") {
        // Zero is valid here, unlike for transfer numbers, because blocks are counted from 0.
        if (!ParseUnsigned(value, UINT32_MAX, &n)) return "a download block index from 0";
        faults.corruptBlocks.insert(static_cast<std::uint32_t>(n));
        return nullptr;
    }
    *known = false;
    // Null is also what an applied option returns, so the caller has to look at the known flag
    // before taking it as success.
    return nullptr;
}

}  // namespace

bool ParseBoardValue(const std::string& bridgeValue, std::string* flashPath, BoardOptions* options,
                     std::string* error) {
    std::string_view rest = bridgeValue;
    // The path ends at the first comma, so a file name cannot contain one. Without a comma, substr
    // takes the whole text.
    const std::size_t comma = rest.find(',');
    *flashPath = std::string(rest.substr(0, comma));
    if (flashPath->empty()) {
        *error = "sim: no flash file given (sim:FILE[,key=value...])";
        return false;
    }
    *options = BoardOptions{};
    // A path alone is complete and leaves every option at its default.
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
    for (;;) {
        // A trailing comma leaves an empty last item, which fails below for lack of an equals
        // sign.
        const std::size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        // Only the first equals sign splits the item, so a file name given as a value may hold
        // more of them.
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            *error = "sim: '" + std::string(item) + "' is not key=value";
            return false;
        }
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        bool known;
        // A bad value is reported first; an unknown key returns null here and is caught by the
        // next test.
        if (const char* expected = ApplyOption(key, value, options, &known)) {
            *error = "sim: bad value '" + std::string(value) + "' for " + std::string(key) + " (" + expected + ")";
            return false;
        }
        if (!known) {
            *error = "sim: unknown key '" + std::string(key) +
                     "' (size, bus, latency, window, stats, present, fail, flip, flipread, flipread2, stuck, stale, "
                     "cut, error, hang, corrupt)";
            return false;
        }
        if (next == std::string_view::npos) return true;
        rest.remove_prefix(next + 1);
    }
}

}  // namespace tervane::sim
