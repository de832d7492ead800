// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a whole update of the tool and the board it left behind come to: the
// records the update rig fills in, and the judge that finds what is wrong
// with them, by class.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_builder.h"
#include "sim_board.h"
#include "support/bus_transcript.h"

namespace tervane::testing {

struct Firmware {
    std::vector<std::uint8_t> image;
    sim::ImageLayout layout;
    sim::FirmwareVersion version{};
    // The firmware's pages as a committed partition holds them: the two
    // header pages (65 words each, the rest erased) and the body pages.
    std::vector<std::uint8_t> partitionPages;
};

enum class Content { kOld, kNew, kNewBodyOtherHeader, kOther };
const char* ContentName(Content content);

struct ToolOutcome {
    int status = 0;
    bool passBanner = false;
    bool failBanner = false;
    bool hung = false;            // virtual time ran past the limit of one run
    bool bridgeLeftOpen = false;  // the run returned with the bridge still open
    bool poweredOff = false;
    sim::BusCounters counters;
    BusTranscript transcript;
    std::string out;
    std::string err;
};

struct PageRef {
    int partition = 0;
    std::uint32_t page = 0;
};

struct BoardCheck {
    int active = 0;
    Content content = Content::kOther;
    std::optional<sim::FirmwareVersion> booted;
    std::vector<PageRef> changedPages;  // pages of either partition that differ from the baseline
    // The new firmware's persistent-storage pages in the active partition hold nothing but 0xFF.
    bool storageErased = false;
};

// What the run was asked to do, and what its fault may excuse.
struct Expectation {
    bool erase = false;    // -e or -f: the persistent-storage pages go after a good commit
    bool refused = false;  // the image must be refused: nothing written, no exit 0
    // The fault cannot excuse a failure (a damaged read): a run whose update
    // committed and boots must say so.
    bool verdictHolds = false;
};

enum class Finding {
    kNone,
    kNoEnd,            // hung, or left the bridge open
    kBypassedRefusal,  // an image the checks must refuse got written or reported good
    kBricked,          // no firmware boots
    kDamagedFirmware,  // what the active partition holds and boots is not the old or the new firmware, whole
    kDamagedPages,     // a page outside what the update writes and erases changed
    kWrongReport,      // banner or exit status that contradict each other
    kFalseSuccess,     // exit 0 without the new firmware committed and booting
    kSkippedErase,     // exit 0 with an erase asked for and the storage pages not erased
    kFalseFailure,     // a failure reported for an update that committed and boots
    kUnrecoverable,    // after a power cut, a second run could not complete the update
};
const char* FindingName(Finding finding);
constexpr Finding kAllFindings[] = {Finding::kNoEnd,         Finding::kBypassedRefusal, Finding::kBricked,
                                    Finding::kDamagedFirmware, Finding::kDamagedPages, Finding::kWrongReport,
                                    Finding::kFalseSuccess,  Finding::kSkippedErase,   Finding::kFalseFailure,
                                    Finding::kUnrecoverable};

// Sound: the run ended, closed the bridge, and either failed with a negative
// code and no PASS banner, or succeeded with the new firmware committed and
// booting (and its storage pages erased when asked); in both cases the active
// partition holds the old or the new firmware, whole, and boots it, and no
// page changed that the update neither writes nor erases. An image the checks
// must refuse leaves the flash as it was, and none of the commands that write
// is given for it. When the verdict holds, a failure is sound only while the
// new firmware is not committed. Any other outcome is a fault of one class.
enum class Verdict { kSound, kFault };
struct Judgement {
    Verdict verdict = Verdict::kSound;
    Finding finding = Finding::kNone;
    std::string why;
};
Judgement Judge(const ToolOutcome& run, const BoardCheck& board, const Firmware& old, const Firmware& fresh,
                const Expectation& expect);

}  // namespace tervane::testing
