// SPDX-License-Identifier: Apache-2.0
// The Prometheus text a plant's monitoring scrapes: every family with its
// HELP and TYPE, and names from the stations that cannot break a line, a
// label or the UTF-8 a scraper insists on.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "record/metrics.h"

namespace tervane::record {
namespace {

// Fills a MetricsInput by hand, turns it into text with MetricsText and examines that text line by
// line. Lines() splits at line feeds and Has() looks for a whole equal line, so a sample with a
// wrong label or a longer number is not taken for the wanted one. Names are tested twice: alone
// through PrometheusLabelValue, and inside the full text, where a badly written one would show up
// as a line of its own.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line == wanted) return true;
    }
    return false;
}

TEST(RecordMetrics, EveryFamilyWithItsSamples) {
    MetricsInput input;
    input.counts = {{.station = "st1", .slot = "s1", .passed = 8, .failed = 2}};
    input.stations = {{.name = "st1",
                       .lastSeenMs = 1797541384512,
                       .slots = {{.board = "s1", .state = SlotStateKind::kUpdating},
                                 {.board = "s2", .state = SlotStateKind::kFail}}}};
    input.requests = {{.path = "/api/v1/records", .status = 200, .count = 12}};
    input.storeCalls = {{.call = "put", .seconds = 0.5, .count = 5}};
    const std::string text = MetricsText(input);
    // Checked on the raw text because getline gives the same lines with or without a final line
    // feed, which the format requires.
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);

    // A summary is declared under its base name, while its samples add _sum and _count to it.
    for (const char* family :
         {"tervane_records_total counter", "tervane_station_last_seen_seconds gauge", "tervane_slot_state gauge",
          "tervane_record_http_requests_total counter", "tervane_record_store_seconds summary"}) {
        EXPECT_TRUE(Has(lines, std::string("# TYPE ") + family)) << family;
    }
    // Milliseconds go in and seconds come out: 1797541384512 becomes 1797541384.512, with no digit
    // lost. A slot has a sample for its current state with 1 and samples for the other states with
    // 0.
    for (const char* sample : {
             R"(tervane_records_total{station="st1",slot="s1",result="pass"} 8)",
             R"(tervane_records_total{station="st1",slot="s1",result="fail"} 2)",
             R"(tervane_station_last_seen_seconds{station="st1"} 1797541384.512)",
             R"(tervane_slot_state{station="st1",slot="s1",state="updating"} 1)",
             R"(tervane_slot_state{station="st1",slot="s1",state="waiting"} 0)",
             R"(tervane_slot_state{station="st1",slot="s2",state="fail"} 1)",
             R"(tervane_slot_state{station="st1",slot="s2",state="pass"} 0)",
             R"(tervane_record_http_requests_total{path="/api/v1/records",status="200"} 12)",
             R"(tervane_record_store_seconds_sum{call="put"} 0.5)",
             R"(tervane_record_store_seconds_count{call="put"} 5)",
         }) {
        EXPECT_TRUE(Has(lines, sample)) << sample << "\n" << text;
    }
    // Each of the two slots is in exactly one of the five states.
    int ones = 0;
    for (const std::string& line : lines) {
        // The space before the 1 makes it the whole value, so a sample ending in 11 would not
        // count.
        if (line.starts_with("tervane_slot_state{") && line.ends_with(" 1")) ++ones;
    }
    EXPECT_EQ(ones, 2);
}

TEST(RecordMetrics, HostileNamesStayInsideTheirLabel) {
    struct Case {
        const char* name;
        std::string value;
        std::string written;
    };
    // Quote, backslash and line feed are escaped; markup means nothing in this format and stays.
    // Bytes that are not valid UTF-8 each become one U+FFFD (EF BF BD), so the cut sequence E2 82
    // gives two and the surrogate ED A0 80 three. Some literals are split because a hex escape
    // takes all the hex digits that follow: in "\xBC" "fplatz" the f would otherwise join the
    // escape.
    const Case cases[] = {
        {"plain", "line 3/s1", "line 3/s1"},
        {"quote ends nothing", R"(a"} 1)", R"(a\"} 1)"},
        {"backslash", R"(c:\new)", R"(c:\\new)"},
        {"line feed starts no sample", "a\nfake_metric 1", R"(a\nfake_metric 1)"},
        {"markup is only text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
        {"UTF-8 kept", "Pr\xC3\xBC" "fplatz", "Pr\xC3\xBC" "fplatz"},
        {"stray byte replaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"cut sequence replaced", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong replaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrometheusLabelValue(c.value), c.written) << c.name;
    }

    MetricsInput input;
    // Written raw, this station name would close its label, end the sample and start a line
    // reading "evil_total 1". The slot's lone backslash would escape the quote that closes its
    // label.
    input.counts = {{.station = "x\"}\nevil_total 1\n", .slot = "s\\", .passed = 1}};
    input.stations = {{.name = "x\"}\nevil_total 1\n", .slots = {{.board = "\n"}}}};
    for (const std::string& line : Lines(MetricsText(input))) {
        EXPECT_FALSE(line.starts_with("evil_total")) << line;
        // Also catches a raw line feed in the board name, which would leave a line that begins
        // with a quote.
        EXPECT_TRUE(line.starts_with("# ") || line.starts_with("tervane_")) << line;
    }
}

}  // namespace
}  // namespace tervane::record
