// SPDX-License-Identifier: Apache-2.0
// The campaign's judge, fed runs and boards made by hand: each kind of
// unsound outcome is found and named, and sound ones pass.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/dsp_registers.h"
#include "support/update_judge.h"

namespace tervane::testing {
namespace {

// Feeds Judge a table of made-up runs and boards and checks which Finding it returns. Small
// builders make a ToolOutcome or a BoardCheck for a common case, and a row of kCases joins one of
// each with an Expectation and the finding due. MakeFirmware gives Judge the two firmwares it
// compares against; the page numbers in the rows make sense only with its layout, so the two must
// change together. No tool runs and no flash is written.
const sim::FirmwareVersion kOld = {1, 0, 0, 0};
const sim::FirmwareVersion kNew = {1, 2, 3, 4};

// Both versions share one layout. Pages 25 to 27, which Committed erases, lie above
// storageBoundary 24 and below sizePages 28; pages 2 and 19 are sfsmPage and sfskPage.
Firmware MakeFirmware(const sim::FirmwareVersion& version) {
    Firmware firmware;
    firmware.version = version;
    firmware.layout.sfsmPage = 2;
    firmware.layout.sfskPage = 19;
    firmware.layout.storageBoundary = 24;
    firmware.layout.sizePages = 28;
    return firmware;
}

// The bus as the host drove it: the reset, the download's end, then one
// write of each command's first word.
BusTranscript Commands(std::initializer_list<std::uint8_t> codes) {
    BusTranscript transcript;
    transcript.push_back({BusTransfer::Kind::kResetLow, true, 0, {}});
    transcript.push_back({BusTransfer::Kind::kWrite, true, kRegMailbox, {kStatusDone, 0, 0, 0}});
    for (std::uint8_t code : codes) transcript.push_back({BusTransfer::Kind::kWrite, true, kRegMailbox, {code, 0, 8, 0}});
    return transcript;
}

ToolOutcome Success() {
    ToolOutcome run;
    run.passBanner = true;
    return run;
}

ToolOutcome Failure(int status) {
    ToolOutcome run;
    run.status = status;
    run.failBanner = true;
    return run;
}

BoardCheck Board(Content content, std::optional<sim::FirmwareVersion> booted, std::vector<PageRef> changed) {
    BoardCheck board;
    board.content = content;
    board.booted = booted;
    board.changedPages = std::move(changed);
    return board;
}

// What a good update leaves: the new headers and body in partition 0, the
// old header cleared in partition 1, and with -e the storage pages erased.
BoardCheck Committed(bool erased) {
    // One flag sets both the changed pages and storageErased, so they cannot disagree.
    // Committed(true) is sound under kErase but counts as damaged pages under kNoErase, and
    // Committed(false) under kErase is a skipped erase.
    BoardCheck board = Board(Content::kNew, kNew, {{0, 0}, {0, 1}, {0, 2}, {0, 19}, {1, 0}});
    if (erased) board.changedPages.insert(board.changedPages.end(), {{0, 25}, {0, 26}, {0, 27}});
    board.storageErased = erased;
    return board;
}

BoardCheck Untouched() { return Board(Content::kOld, kOld, {}); }

struct JudgeCase {
    const char* name;
    ToolOutcome run;
    BoardCheck board;
    Expectation expect;
    Finding finding;
};

// googletest finds this by the argument's type, so it must stay in the namespace of JudgeCase.
// Without it a failed case is printed as raw bytes.
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

ToolOutcome With(ToolOutcome run, BusTranscript transcript) {
    run.transcript = std::move(transcript);
    return run;
}

ToolOutcome Hung() {
    // Keeps the fail banner of Failure, so the row also checks that a hang is named although a
    // failure was reported.
    ToolOutcome run = Failure(-1);
    run.hung = true;
    return run;
}

ToolOutcome PassOnFailure() {
    ToolOutcome run = Failure(-118);
    run.passBanner = true;
    return run;
}

const Expectation kErase{.erase = true};
const Expectation kNoErase{};
// With verdictHolds a failure report over a good commit is a fault: Committed(true) with status
// -302 is due kFalseFailure here, while under kErase the same board with status -119 passes as
// sound.
const Expectation kReadFlip{.erase = true, .verdictHolds = true};
const Expectation kRefused{.refused = true};

// The expectation can change the finding for one and the same run and board: a reported success
// with the new body under another header is kDamagedFirmware under kErase but kBypassedRefusal
// under kRefused.
const JudgeCase kCases[] = {
    {"SoundSuccess", Success(), Committed(true), kErase, Finding::kNone},
    {"SoundSuccessWithoutErase", Success(), Committed(false), kNoErase, Finding::kNone},
    {"SoundFailureBeforeTheCommit", Failure(-118), Board(Content::kOld, kOld, {{0, 0}, {0, 2}, {0, 7}}), kReadFlip,
     Finding::kNone},
    {"FailedVersionReadAfterACommitWhenTheFaultExcusesIt", Failure(-119), Committed(true), kErase, Finding::kNone},
    {"SoundRefusal", With(Failure(-401), Commands({CMD_GET_FLASH_INFO, CMD_READ_PARTITION})), Untouched(), kRefused,
     Finding::kNone},
    {"NeverEnded", Hung(), Untouched(), kErase, Finding::kNoEnd},
    {"BrickedBoard", Failure(-303), Board(Content::kNew, std::nullopt, {{0, 0}, {0, 2}, {0, 25}, {1, 0}}), kErase,
     Finding::kBricked},
    {"NewBodyUnderAnotherHeader", Success(), Board(Content::kNewBodyOtherHeader, kNew, {{0, 0}, {0, 2}}), kErase,
     Finding::kDamagedFirmware},
    {"PageOutsideTheUpdateChanged", Failure(-118), Board(Content::kOld, kOld, {{0, 2}, {1, 22}}), kErase,
     Finding::kDamagedPages},
    {"StoragePagesErasedWithoutErase", Success(), Committed(true), kNoErase, Finding::kDamagedPages},
    {"StoragePagesErasedWithoutACommit", Failure(-118), Board(Content::kOld, kOld, {{0, 2}, {1, 26}}), kErase,
     Finding::kDamagedPages},
    {"PassBannerOnAFailure", PassOnFailure(), Untouched(), kErase, Finding::kWrongReport},
    {"FalseSuccess", Success(), Board(Content::kOld, kOld, {{0, 2}}), kErase, Finding::kFalseSuccess},
    {"SkippedErase", Success(), Committed(false), kErase, Finding::kSkippedErase},
    {"FalseFailure", Failure(-302), Committed(true), kReadFlip, Finding::kFalseFailure},
    {"RefusedImageReportedGood", Success(), Untouched(), kRefused, Finding::kBypassedRefusal},
    {"RefusedImageGivenBeginUpdate",
     With(Failure(-401), Commands({CMD_READ_PARTITION, CMD_BEGIN_UPDATE})), Untouched(), kRefused,
     Finding::kBypassedRefusal},
    {"RefusedImageCommittedUnderItsOwnHeader", Success(), Board(Content::kNewBodyOtherHeader, kNew, {{0, 0}, {0, 2}}),
     kRefused, Finding::kBypassedRefusal},
    {"RefusedImageChangedTheFlash", Failure(-402), Board(Content::kOld, kOld, {{0, 0}}), kRefused,
     Finding::kBypassedRefusal},
};

class CampaignJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(CampaignJudge, NamesTheFaultOfTheRun) {
    const JudgeCase& c = GetParam();
    const Judgement judgement = Judge(c.run, c.board, MakeFirmware(kOld), MakeFirmware(kNew), c.expect);
    // Compares the names as text, so that a failure prints both findings by name; judgement.why
    // adds the judge's reason.
    EXPECT_EQ(FindingName(judgement.finding), std::string(FindingName(c.finding))) << judgement.why;
    EXPECT_EQ(judgement.verdict == Verdict::kSound, c.finding == Finding::kNone);
    EXPECT_EQ(judgement.why.empty(), c.finding == Finding::kNone) << "a fault says why";
}

// Row names become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, CampaignJudge, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tervane::testing
