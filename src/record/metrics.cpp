// SPDX-License-Identifier: Apache-2.0
#include "record/metrics.h"

#include <cstdio>

namespace tervane::record {
namespace {

// The length of the UTF-8 sequence that starts the text, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text) {
    // Plain char may be signed, and a byte such as 0xE2 would then compare as a negative number
    // without this cast. The text must not be empty, as byte(0) is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. A
    // continuation byte (80 to BF) in first place matches no branch and gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;    // overlong
        if (lead == 0xED) high = 0x9F;   // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;    // overlong
        if (lead == 0xF4) high = 0x8F;   // beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    // Only the second byte can have a narrowed range: ED A0 80, a surrogate, fails here because A0
    // is above 9F, while E2 82 AC passes and gives 3.
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Keeps nine significant digits, so 12.3456789012 becomes 12.3456789.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void Family(std::string* out, std::string_view name, std::string_view type, std::string_view help) {
    out->append("# HELP ").append(name).append(" ").append(help).append("\n");
    out->append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Both fields only view their text. A std::to_string temporary written inside the call to Sample
// lives until that call returns, which is long enough; a Label kept any longer would dangle.
struct Label {
    std::string_view name;
    std::string_view value;
};

// Label values are escaped here, so callers pass them raw; metric and label names go out as given
// and must already be valid.
void Sample(std::string* out, std::string_view name, std::initializer_list<Label> labels, std::string_view value) {
    out->append(name);
    if (labels.size() > 0) {
        out->append("{");
        bool first = true;
        for (const Label& label : labels) {
            if (!first) out->append(",");
            first = false;
            out->append(label.name).append("=\"").append(PrometheusLabelValue(label.value)).append("\"");
        }
        out->append("}");
    }
    out->append(" ").append(value).append("\n");
}

}  // namespace

// Takes one whole UTF-8 sequence per turn, or one byte when none starts there, so the loop always
// moves on.
std::string PrometheusLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    while (!value.empty()) {
        const std::size_t length = Utf8Length(value);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            // Dropping a single byte lets reading pick up at the next one: 'a', FF, 'b' comes out
            // as both letters around one U+FFFD.
            value.remove_prefix(1);
            continue;
        }
        if (value[0] == '\\') {
            out.append("\\\\");
        } else if (value[0] == '"') {
            out.append("\\\"");
        } else if (value[0] == '\n') {
            out.append("\\n");
        } else {
            out.append(value.substr(0, length));
        }
        value.remove_prefix(length);
    }
    return out;
}

std::string MetricsText(const MetricsInput& input) {
    std::string out;
    Family(&out, "tervane_records_total", "counter", "Board runs in the record, by station, slot and result.");
    for (const SlotCount& count : input.counts) {
        // Both results are written even when a count is 0, so a slot's fail series exists before
        // its first failure.
        Sample(&out, "tervane_records_total", {{"station", count.station}, {"slot", count.slot}, {"result", "pass"}},
               std::to_string(count.passed));
        Sample(&out, "tervane_records_total", {{"station", count.station}, {"slot", count.slot}, {"result", "fail"}},
               std::to_string(count.failed));
    }

    Family(&out, "tervane_station_last_seen_seconds", "gauge",
           "When the collector last heard from the station (a state or a record), Unix time.");
    for (const StationState& station : input.stations) {
        char seconds[32];
        // Built from whole milliseconds, since Number's nine digits would round a ten-digit Unix
        // time. The padding matters: 1700000000045 must become 1700000000.045, not 1700000000.45.
        std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(station.lastSeenMs / 1000),
                      static_cast<long long>(station.lastSeenMs % 1000));
        Sample(&out, "tervane_station_last_seen_seconds", {{"station", station.name}}, seconds);
    }

    Family(&out, "tervane_slot_state", "gauge", "1 for the state each slot of a station is in now, 0 for the others.");
    // A second pass over the stations, because the format wants all samples of one family together
    // under its HELP and TYPE lines.
    for (const StationState& station : input.stations) {
        for (const SlotState& slot : station.slots) {
            for (const SlotStateName& state : kSlotStateNames) {
                // Each slot gives one line per entry of kSlotStateNames: a slot in kPass has 1 on
                // "pass" and 0 on the others, so a change of state shows as values changing and
                // not as series coming and going.
                Sample(&out, "tervane_slot_state", {{"station", station.name}, {"slot", slot.board}, {"state", state.name}},
                       slot.state == state.kind ? "1" : "0");
            }
        }
    }

    Family(&out, "tervane_record_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    for (const RequestCount& request : input.requests) {
        Sample(&out, "tervane_record_http_requests_total",
               {{"path", request.path}, {"status", std::to_string(request.status)}}, std::to_string(request.count));
    }

    Family(&out, "tervane_record_store_seconds", "summary", "Time the store took to answer, by kind of call.");
    for (const StoreLatency& call : input.storeCalls) {
        // A summary may go without quantiles; the sum divided by the count gives the mean time of
        // a call.
        Sample(&out, "tervane_record_store_seconds_sum", {{"call", call.call}}, Number(call.seconds));
        Sample(&out, "tervane_record_store_seconds_count", {{"call", call.call}}, std::to_string(call.count));
    }
    return out;
}

}  // namespace tervane::record
