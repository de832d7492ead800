// SPDX-License-Identifier: Apache-2.0
#include "record/record_filter.h"

#include <charconv>
#include <limits>

#include "record/record_time.h"

namespace tervane::record {
namespace {

// Turns the text of a filter or a grouping into the typed values a store is queried with, and a
// grouping back into its name. SetFilter handles one name and value per call, so a caller builds
// up a Filter over several calls, a repeated name replacing the earlier value. Both directions of
// the grouping read one table, which keeps them in step.
struct GroupName {
    GroupBy by;
    const char* name;
};
constexpr GroupName kGroupNames[] = {
    {GroupBy::kStation, "station"}, {GroupBy::kSlot, "slot"}, {GroupBy::kFirmware, "firmware"},
    {GroupBy::kCode, "code"},       {GroupBy::kDay, "day"},   {GroupBy::kHour, "hour"},
};

// The number must fill the whole text: "12x", " 12" and "+12" are refused, as is a value too large
// for Number. *to is written only on success.
template <typename Number>
bool Whole(std::string_view text, Number lowest, Number* to) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < lowest) return false;
    *to = number;
    return true;
}

}  // namespace

// A refused value leaves the filter as it was. The reason starts with the bare filter name, so a
// caller can put its own prefix before it.
bool SetFilter(Filter* filter, std::string_view name, std::string_view value, std::string* why) {
    const auto refuse = [&](const char* what) {
        *why = std::string(name) + " needs " + what + ", not \"" + std::string(value) + "\"";
        return false;
    };
    if (name == "station" || name == "slot" || name == "firmware") {
        if (value.empty()) return refuse("a name");
        // A reference to the chosen member, so the assignment below changes the filter itself and
        // not a copy.
        auto& to = name == "station" ? filter->station : name == "slot" ? filter->slot : filter->firmware;
        to = std::string(value);
    } else if (name == "from" || name == "to") {
        std::string bound;
        if (!TimeBound(value, &bound)) return refuse("a UTC time such as 2026-12-17 or 2026-12-17T21:03:04Z");
        (name == "from" ? filter->from : filter->to) = bound;
    } else if (name == "pass") {
        if (value != "true" && value != "false") return refuse("true or false");
        filter->pass = value == "true";
    } else if (name == "code") {
        std::int32_t code = 0;
        if (!Whole(value, std::numeric_limits<std::int32_t>::min(), &code)) return refuse("a whole number");
        filter->code = code;
    } else if (name == "limit") {
        // Number is named here because the plain 1 would otherwise deduce as int and clash with
        // the limit's type. 0 is below the lowest and refused.
        if (!Whole<std::int64_t>(value, 1, &filter->limit)) return refuse("a count from 1");
    } else {
        *why = "no filter named " + std::string(name);
        return false;
    }
    return true;
}

// *by keeps its value when the name is unknown, so a default set by the caller survives.
bool ParseGroupBy(std::string_view name, GroupBy* by) {
    for (const GroupName& group : kGroupNames)
        if (name == group.name) {
            *by = group.by;
            return true;
        }
    return false;
}

const char* GroupByName(GroupBy by) {
    for (const GroupName& group : kGroupNames)
        if (group.by == by) return group.name;
    return "";
}

}  // namespace tervane::record
