// SPDX-License-Identifier: Apache-2.0
#include "record/page_routes.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "record/metrics.h"
#include "record/record.h"
#include "record/page_files.h"

namespace tervane::record {
namespace {

using Json = nlohmann::ordered_json;

// The page loads only its own files and talks only to its own server; no
// inline script or style, so text that slipped into the page as markup could
// still run nothing.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// These limits count bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxBridgeBytes = 256;
constexpr std::size_t kMaxStepBytes = 128;


// Why the text is not a sound field, or empty when it is.
std::string CheckText(std::string_view text, std::size_t minBytes, std::size_t maxBytes) {
    if (text.size() < minBytes) return "empty";
    if (text.size() > maxBytes) return "longer than " + std::to_string(maxBytes) + " bytes";
    if (!Printable(text)) return "not printable";
    return "";
}

// CheckText does not look for broken UTF-8, so a station name from the request path may hold some.
// The replace handler swaps such bytes for U+FFFD where dump would otherwise throw.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One slot of a posted state; false with why.
bool ParseSlot(const Json& json, SlotState* slot, std::string* why) {
    if (!json.is_object()) {
        *why = "not an object";
        return false;
    }
    // A key with minBytes 0 is optional: when it is missing, the slot's default stays and the
    // check passes. A key that is there must hold a string, so null is refused even for an
    // optional one.
    const auto text = [&](const char* key, std::string* out, std::size_t minBytes, std::size_t maxBytes) {
        const auto found = json.find(key);
        if (found == json.end()) {
            if (minBytes == 0) return true;
            *why = std::string(key) + ": missing";
            return false;
        }
        if (!found->is_string()) {
            *why = std::string(key) + ": not a string";
            return false;
        }
        *out = found->get<std::string>();
        const std::string bad = CheckText(*out, minBytes, maxBytes);
        if (!bad.empty()) *why = std::string(key) + ": " + bad;
        return bad.empty();
    };
    const auto count = [&](const char* key, std::int64_t* out) {
        const auto found = json.find(key);
        if (found == json.end()) return true;
        // A number too large for int64 is refused as well: the parser holds it unsigned, and from
        // 9223372036854775808 up to the uint64 limit the conversion gives a negative value.
        if (!found->is_number_integer() || found->get<std::int64_t>() < 0) {
            *why = std::string(key) + ": not a whole number of 0 or more";
            return false;
        }
        *out = found->get<std::int64_t>();
        return true;
    };
    std::string state;
    // The chain stops at the first field that fails, so why names that one. The state is read as
    // text first and turned into a kind only after all fields have passed.
    if (!text("board", &slot->board, 1, kMaxNameBytes) || !text("bridge", &slot->bridge, 0, kMaxBridgeBytes) ||
        !text("state", &state, 1, kMaxNameBytes) || !text("step", &slot->step, 0, kMaxStepBytes) ||
        !count("boards", &slot->boards) || !count("passed", &slot->passed) || !count("failed", &slot->failed)) {
        return false;
    }
    if (!ParseSlotStateKind(state, &slot->state)) {
        *why = "state: not one of waiting, updating, pass, fail, gone";
        return false;
    }
    return true;
}

// Adds to slots as it goes, so after false the vector may hold the slots before the bad one; the
// caller must then drop it. An empty array is valid and gives no slots.
bool ParseState(const std::string& body, std::vector<SlotState>* slots, std::string* why) {
    // With exceptions turned off, broken JSON comes back as a discarded value and is answered like
    // any other bad body.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    const auto found = json.find("slots");
    if (found == json.end() || !found->is_array()) {
        *why = "slots: missing or not an array";
        return false;
    }
    if (found->size() > kMaxStateSlots) {
        *why = "slots: more than " + std::to_string(kMaxStateSlots);
        return false;
    }
    std::set<std::string> boards;
    for (std::size_t i = 0; i < found->size(); ++i) {
        SlotState slot;
        std::string bad;
        // ParseSlot's reason gets the index in front: an empty board in the fourth slot reads
        // "slots[3].board: empty".
        if (!ParseSlot((*found)[i], &slot, &bad)) {
            *why = "slots[" + std::to_string(i) + "]." + bad;
            return false;
        }
        // A board may appear once per station: MetricsText labels its slot samples with station,
        // board and state, and a repeat would give two samples with the same labels.
        if (!boards.insert(slot.board).second) {
            *why = "slots[" + std::to_string(i) + "].board: named twice";
            return false;
        }
        slots->push_back(std::move(slot));
    }
    return true;
}

Json StationsJson(const std::vector<StationState>& stations) {
    Json list = Json::array();
    for (const StationState& station : stations) {
        Json slots = Json::array();
        for (const SlotState& slot : station.slots) {
            // A braced list of pairs that each start with a string becomes a JSON object, and
            // ordered_json keeps the keys in the order written here.
            slots.push_back({{"board", slot.board},
                             {"bridge", slot.bridge},
                             {"state", SlotStateKindName(slot.state)},
                             {"step", slot.step},
                             {"boards", slot.boards},
                             {"passed", slot.passed},
                             {"failed", slot.failed}});
        }
        list.push_back({{"name", station.name},
                        {"lastSeen", IsoUtc(station.lastSeenMs)},
                        {"silent", station.silent},
                        {"slots", std::move(slots)}});
    }
    return list;
}

// A file's path as a route: its dots are only dots.
std::string RoutePattern(std::string_view path) {
    // The path "/line.js" becomes "/line\.js"; with a bare dot the route would also answer
    // "/lineXjs". Only dots are escaped, so a page path must hold no other pattern character.
    std::string pattern;
    for (char c : path) {
        if (c == '.') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

void AddPageRoutes(httplib::Server& server, const CollectorContext& context, LineState& line) {
    // The name may hold a slash (it is a station's own name), so the pattern takes everything up to /state.
    server.Post(R"(/api/v1/stations/(.+)/state)", [&context, &line](const httplib::Request& request,
                                                                     httplib::Response& response) {
        // The token comes first, so a refused request is answered before its name or body is
        // looked at.
        if (!WriteAllowed(request, context)) return RefuseWrite(response);
        // Tighter than the server's own kBodyLimit: 65536 bytes here against 4 MiB for the whole
        // server.
        if (request.body.size() > kMaxStateBody)
            return SetError(response, 413, "a state is at most " + std::to_string(kMaxStateBody) + " bytes");
        // A post to /api/v1/stations/hall/2/state gives the station "hall/2".
        const std::string station = request.matches[1];
        std::string why = CheckText(station, 1, kMaxNameBytes);
        if (!why.empty()) return SetError(response, 400, "station: " + why);
        std::vector<SlotState> slots;
        if (!ParseState(request.body, &slots, &why)) return SetError(response, 400, why);
        // Reached only when the whole body was valid, so a bad slot leaves the station's earlier
        // state as it was. The new list replaces the old one completely.
        line.Post(station, std::move(slots));
        response.status = 204;
    });

    server.Get("/api/v1/stations", [&line](const httplib::Request&, httplib::Response& response) {
        response.set_content(Dump(StationsJson(line.Stations())), "application/json");
    });

    server.Get("/metrics", [&context, &line](const httplib::Request&, httplib::Response& response) {
        MetricsInput input;
        std::string why;
        // The store is the one source here that can fail, so it is asked first; on failure the
        // scrape gets a 503 and no partial page.
        if (TimedStoreCall(context, "counts", [&] { return context.store->Counts(&input.counts, &why); }) != 0)
            return SetError(response, 503, "store: " + why);
        input.stations = line.Stations();
        // Without stats the request and store families still appear, with their HELP and TYPE
        // lines but no samples.
        if (context.stats != nullptr) {
            input.requests = context.stats->Requests();
            input.storeCalls = context.stats->StoreCalls();
        }
        response.set_content(MetricsText(input), std::string(kMetricsContentType));
    });

    for (const PageFile& file : PageFiles()) {
        // The handler keeps a reference into the array behind PageFiles(), not a copy, so that
        // array must live as long as the server.
        server.Get(RoutePattern(file.path), [&file](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Security-Policy", kContentSecurityPolicy);
            response.set_header("Referrer-Policy", "no-referrer");
            // A browser may keep a copy but must ask again before using it, so a newer collector's
            // page is not hidden by an old one.
            response.set_header("Cache-Control", "no-cache");
            response.set_content(file.body.data(), file.body.size(), std::string(file.contentType));
        });
    }
}

}  // namespace tervane::record
