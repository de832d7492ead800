// SPDX-License-Identifier: Apache-2.0
#include "gang/record_link.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/output.h"
#include "gang/gang_hold.h"
#include "gang/station_state.h"

namespace tervane::gang {
namespace {

// Far longer than any token; a larger file is not one.
constexpr std::size_t kLongestToken = 4096;

}  // namespace

// Drops line ends, spaces and tabs from the end, then accepts the rest only as one word of visible
// ASCII. "abc\r\n" gives "abc", while "ab c" or a leading space is refused. On false, token is
// left as it was.
bool TokenFromFileText(const std::string& text, std::string* token) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    // The limit applies to the trimmed length, so trailing blanks do not count towards it.
    if (end == 0 || end > kLongestToken) return false;
    // A header is built from it: a line end or a space would change the request.
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] <= ' ' || static_cast<unsigned char>(text[i]) >= 0x7f) return false;
    *token = text.substr(0, end);
    return true;
}

// Without a collector URL this succeeds and leaves sender null, which the functions below accept
// and do nothing with. PrepareGang calls it after the log folder has been made and locked, since
// the outbox is opened on that folder.
bool StartRecordSending(const GangOptions& options, const std::string& station,
                        std::unique_ptr<RecordSender>* sender) {
    if (options.recordUrl.empty()) return true;
    CollectorLink link{options.recordUrl, {}, station};
    if (!options.recordTokenFile.empty()) {
        std::ifstream file(options.recordTokenFile, std::ios::binary);
        if (!file.is_open()) {
            Refuse("cannot read the token file " + options.recordTokenFile);
            return false;
        }
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!TokenFromFileText(text, &link.token)) {
            Refuse("the token file " + options.recordTokenFile + " holds no token (one word of visible characters)");
            return false;
        }
    }
    // Opened only once the token has been accepted, so a bad token file is refused before the
    // outbox is touched.
    Outbox outbox;
    std::string error;
    if (!OpenOutbox(options.logDir, &outbox, &error)) {
        Refuse(error);
        return false;
    }
    *sender = std::make_unique<RecordSender>(std::move(link), std::move(outbox),
                                             [](const std::string& line) { Err("%s\n", line.c_str()); });
    return true;
}

void SendRecordLine(RecordSender* sender, const std::string& line) {
    if (sender) sender->Put(line);
}

void SendStationState(RecordSender* sender, std::span<const SlotState> slots) {
    // The body is built only when there is a sender to offer it to.
    if (sender) sender->OfferState(StationStateBody(slots));
}

// Records still waiting are reported but not returned, so they leave the exit status from
// CloseGang unchanged.
void FinishRecordSending(RecordSender* sender) {
    if (!sender) return;
    const std::size_t waiting = sender->Finish();
    if (waiting == 0) return;
    Err("tervane-gang: %s record%s still waiting in %s; the next tervane-gang on this log folder sends %s\n",
        std::to_string(waiting).c_str(), waiting == 1 ? " is" : "s are", sender->OutboxDir().c_str(),
        waiting == 1 ? "it" : "them");
}

}  // namespace tervane::gang
