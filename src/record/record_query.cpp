// SPDX-License-Identifier: Apache-2.0
#include "record/record_query.h"

#include <memory>
#include <string>

#include "console/output.h"
#include "record/record_command_line.h"
#include "record/record_filter.h"
#include "record/record_formats.h"
#include "record/store.h"

namespace tervane::record {
namespace {

// Answers one question from the store and prints it in the form asked for. Parse fills a Query
// from the arguments, in whatever order they come, and settles every usage error before RunQuery
// opens the store. RunQuery then makes the one store call that fits, formats the rows, and prints
// them only if the call succeeded.
enum class Form { kTable, kJson, kCsv };

// The defaults are what a bare "query yield" uses: the default store, grouped by slot, as a table.
struct Query {
    std::string what;  // yield, records or failures
    std::string url = kDefaultStore;
    GroupBy by = GroupBy::kSlot;
    // Needed because by has a default: without it, "--by slot" could not be told from no --by at
    // all.
    bool byGiven = false;
    Filter filter;
    Form form = Form::kTable;
};

// Option names without their dashes, handed to SetFilter as they are, so each must be a name
// SetFilter knows.
constexpr const char* kFilterOptions[] = {"station", "slot", "firmware", "code", "from", "to", "pass", "limit"};

// Gives -1 when the query can run, otherwise the exit status of a refusal that has already been
// printed. Callers test for >= 0.
int Parse(int argc, const char* const* argv, Query* query) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        std::string why;
        if (argument == "--json" || argument == "--csv") {
            const Form form = argument == "--json" ? Form::kJson : Form::kCsv;
            // kTable also means that no form was chosen yet, so the same option twice is accepted
            // and only a mix of the two is refused.
            if (query->form != Form::kTable && query->form != form)
                return RefuseCommandLine("query", "--json and --csv: one or the other");
            query->form = form;
            continue;
        }
        if (argument == "--db" || argument == "--by") {
            if (!hasValue || *argv[i + 1] == '\0') return RefuseCommandLine("query", std::string(argument) + " needs a value");
            const std::string value = argv[++i];
            if (argument == "--db") {
                query->url = value;
            } else if (!ParseGroupBy(value, &query->by)) {
                return RefuseCommandLine("query", "--by needs station, slot, firmware, code, day or hour, not \"" +
                                                      value + "\"");
            } else {
                query->byGiven = true;
            }
            continue;
        }
        bool known = false;
        for (const char* name : kFilterOptions) {
            // The argument still views the option after ++i below has moved on to its value, so
            // the remaining names are compared with the option and none matches again.
            if (argument != "--" + std::string(name)) continue;
            known = true;
            if (!hasValue) return RefuseCommandLine("query", std::string(argument) + " needs a value");
            // The value is taken whatever it starts with, so "--code -5" works. The reason begins
            // with the filter's name, and the dashes turn it into the option: --limit needs a
            // count from 1, not "0".
            if (!SetFilter(&query->filter, name, argv[++i], &why)) return RefuseCommandLine("query", "--" + why);
        }
        if (known) continue;
        // Only options get this far with a dash, their values having been skipped above; what is
        // left must be the one word naming the question.
        if (argument.starts_with("-")) return RefuseCommandLine("query", "unknown option: " + std::string(argument));
        if (!query->what.empty()) return RefuseCommandLine("query", "one of yield, records or failures, not two");
        if (argument != "yield" && argument != "records" && argument != "failures")
            return RefuseCommandLine("query", "ask for yield, records or failures, not \"" + std::string(argument) + "\"");
        query->what = argument;
    }
    if (query->what.empty()) return RefuseCommandLine("query", "ask for yield, records or failures");
    // Checked after the loop, since --by may come before the word yield.
    if (query->byGiven && query->what != "yield") return RefuseCommandLine("query", "--by groups a yield: it needs yield");
    return -1;
}

}  // namespace

int RunQuery(int argc, const char* const* argv) {
    Query query;
    if (const int status = Parse(argc, argv, &query); status >= 0) return status;
    std::string why;
    const std::unique_ptr<Store> store = OpenStore(query.url, &why);
    if (!store) {
        Err("tervane-record query: %s\n", why.c_str());
        return 1;
    }
    // Text is built even when the store call failed, and dropped below, so a failure puts nothing
    // on standard output.
    std::string text;
    int failed = 0;
    if (query.what == "yield") {
        std::vector<YieldRow> rows;
        failed = store->Yield(query.by, query.filter, &rows, &why);
        text = query.form == Form::kJson ? YieldJson(rows) : query.form == Form::kCsv ? YieldCsv(rows) : YieldTable(rows);
    } else if (query.what == "records") {
        std::vector<Record> records;
        failed = store->Records(query.filter, &records, &why);
        text = query.form == Form::kJson  ? RecordsJsonLines(records)
               : query.form == Form::kCsv ? RecordsCsv(records)
                                          : RecordsTable(records);
    } else {
        // Parse lets only three words through, so this is failures.
        std::vector<FailureRow> rows;
        failed = store->Failures(query.filter, &rows, &why);
        text = query.form == Form::kJson  ? FailuresJson(rows)
               : query.form == Form::kCsv ? FailuresCsv(rows)
                                          : FailuresTable(rows);
    }
    if (failed != 0) {
        Err("tervane-record query: %s\n", why.c_str());
        return 1;
    }
    Out("%s", text.c_str());
    return 0;
}

}  // namespace tervane::record
