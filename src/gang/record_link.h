// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where a gang meets the line's collector: the sender started from the
// command line, its records and states handed over, and its last try. Every
// call does nothing when the gang was not given --record.

#include <memory>
#include <span>
#include <string>

#include "gang/gang_command_line.h"
#include "gang/record_sender.h"
#include "gang/station_slot.h"

namespace tervane::gang {

// Reads the token, opens DIR/outbox (the log folder is the gang's by now) and
// starts sending what waits there, the station's states under its name. False, after saying why, when the gang
// cannot start: a token file that cannot be read or holds no token.
bool StartRecordSending(const GangOptions& options, const std::string& station,
                        std::unique_ptr<RecordSender>* sender);

// A board's JSON line, once it is in the JSON record.
void SendRecordLine(RecordSender* sender, const std::string& line);
// The station's slots as the view shows them now.
void SendStationState(RecordSender* sender, std::span<const SlotState> slots);
// The last try; then one line when records still wait.
void FinishRecordSending(RecordSender* sender);

// The token in a token file's text: its one word, without the line end; false
// when there is none or it holds anything but visible ASCII.
bool TokenFromFileText(const std::string& text, std::string* token);

}  // namespace tervane::gang
