// SPDX-License-Identifier: Apache-2.0
#include "record/record_time.h"

#include "text/iso_time.h"

#include <chrono>
#include <cstdio>

namespace tervane::record {
namespace {

// Reads UTC times from text and brings them to one form whose text order is their time order.
// SoundFront measures how much of a text is a sound time, reading its fields through Digits.
// CanonicalTime goes on from there to the fraction and the zone, and TimeBound also takes a text
// that ends just where a sound front does. Outputs are written only on success.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// How far into "YYYY-MM-DDTHH:MM:SS" the text is a sound time: 10, 13, 16 or
// 19 characters; 0 when its front is not.
std::size_t SoundFront(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
        text[7] != '-' || !Digits(text, 8, 2, &day))
        return 0;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() refuses days the calendar lacks, such as 2026-02-30.
    if (year < 1970 || !date.ok()) return 0;
    // A text that breaks off here still has a sound day, but a field that is present and out of
    // range, such as hour 24, spoils the whole front.
    if (text.size() < 13 || text[10] != 'T') return 10;
    if (!Digits(text, 11, 2, &hour) || hour > 23) return 0;
    if (text.size() < 16 || text[13] != ':') return 13;
    if (!Digits(text, 14, 2, &minute) || minute > 59) return 0;
    if (text.size() < 19 || text[16] != ':') return 16;
    if (!Digits(text, 17, 2, &second) || second > 59) return 0;
    return 19;
}

}  // namespace

bool CanonicalTime(std::string_view text, std::string* canonical) {
    if (SoundFront(text) != 19) return false;
    std::size_t at = 19;
    std::string millis = "000";
    if (at < text.size() && text[at] == '.') {
        std::size_t digits = 0;
        while (at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' && text[at + 1 + digits] <= '9') {
            // Digits past the third are counted but dropped: ".5129" gives 512, and ".5" gives 500
            // because millis starts as "000".
            if (digits < 3) millis[digits] = text[at + 1 + digits];
            ++digits;
        }
        if (digits == 0 || digits > 9) return false;
        at += 1 + digits;
    }
    const std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "+00:00") return false;
    *canonical = std::string(text.substr(0, 19)) + "." + millis + "Z";
    return true;
}

bool TimeBound(std::string_view text, std::string* bound) {
    if (CanonicalTime(text, bound)) return true;
    const std::size_t front = SoundFront(text);
    // "2026-12-17T2" has a sound front of 10 but 12 characters, so it is refused.
    if (front == 0 || front != text.size()) return false;
    *bound = std::string(text);
    return true;
}

std::string UtcNow() {
    using namespace std::chrono;
    return text::IsoUtc(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace tervane::record
