// SPDX-License-Identifier: Apache-2.0
#include "support/update_judge.h"

#include <algorithm>

#include "protocol/dsp_registers.h"

namespace tervane::testing {
namespace {

// The commands after which the flash is no longer what it was.
bool Writes(std::uint8_t command) {
    // Judge looks for these among the commands given for a refused image; a writing command left
    // out here would go unnoticed unless the flash changed too.
    return command == CMD_BEGIN_UPDATE || command == CMD_WRITE_PAGE || command == CMD_VERIFY_AND_COMMIT ||
           command == CMD_ERASE_PAGE;
}

bool InStorage(const Firmware& firmware, std::uint32_t page) {
    // Both ends are excluded: with a boundary of 100 and a size of 104, the storage pages are 101
    // to 103.
    return page > firmware.layout.storageBoundary && page < firmware.layout.sizePages;
}

// Pages an update may change in either partition: the headers (written in
// the target, cleared in the old one) and the body range it writes; the
// storage pages too when an erase was asked for and the new firmware went in.
bool MayChange(const Firmware& fresh, const BoardCheck& board, const Expectation& expect, std::uint32_t page) {
    // Only the page number counts here, not the partition it changed in.
    if (page < sim::kFirstBodyPage) return true;
    if (page >= fresh.layout.sfsmPage && page <= fresh.layout.sfskPage) return true;
    // When the old firmware is still the active one, a changed storage page is a fault even if an
    // erase was asked for.
    return expect.erase && board.content == Content::kNew && InStorage(fresh, page);
}

}  // namespace

const char* ContentName(Content content) {
    switch (content) {
        case Content::kOld: return "old";
        case Content::kNew: return "new";
        case Content::kNewBodyOtherHeader: return "the new body under another header";
        default: return "neither";
    }
}

const char* FindingName(Finding finding) {
    switch (finding) {
        case Finding::kNone: return "none";
        case Finding::kNoEnd: return "no_end";
        case Finding::kBricked: return "bricked";
        case Finding::kDamagedFirmware: return "damaged_firmware";
        case Finding::kBypassedRefusal: return "bypassed_refusal";
        case Finding::kDamagedPages: return "damaged_pages";
        case Finding::kWrongReport: return "wrong_report";
        case Finding::kFalseSuccess: return "false_success";
        case Finding::kSkippedErase: return "skipped_erase";
        case Finding::kFalseFailure: return "false_failure";
        case Finding::kUnrecoverable: return "unrecoverable";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn when a new finding has no name.
    return "?";
}

// The first check that fails decides the class, so their order matters. The board is judged before
// the exit status and banner: a run that leaves nothing bootable but prints PASS counts as
// kBricked, not as a false success. Later checks also rely on the cases that earlier ones have
// returned for.
Judgement Judge(const ToolOutcome& run, const BoardCheck& board, const Firmware& old, const Firmware& fresh,
                const Expectation& expect) {
    const auto fault = [](Finding finding, std::string why) {
        return Judgement{Verdict::kFault, finding, std::move(why)};
    };
    if (run.hung) return fault(Finding::kNoEnd, "the run did not end");
    if (run.bridgeLeftOpen) return fault(Finding::kNoEnd, "the run left the bridge open");
    if (expect.refused) {
        // Whatever else it did, a refused image must not get this far.
        if (run.status == 0) return fault(Finding::kBypassedRefusal, "exit 0 for an image the checks must refuse");
        const std::vector<std::uint8_t> commands = CommandsGiven(run.transcript);
        // Finds the first writing command, which the message names. Commands that only read are
        // allowed for a refused image.
        const auto writing = std::find_if(commands.begin(), commands.end(), Writes);
        if (writing != commands.end())
            return fault(Finding::kBypassedRefusal,
                         "command " + std::to_string(*writing) + " given for an image the checks must refuse");
        // Catches a change that no command in the transcript accounts for. A refused run that
        // passes goes on to the general checks below, so it still needs a firmware that boots and
        // a negative status.
        if (!board.changedPages.empty())
            return fault(Finding::kBypassedRefusal, "the flash changed for an image the checks must refuse");
    }
    if (!board.booted)
        return fault(Finding::kBricked,
                     std::string("no firmware boots; the active partition holds ") + ContentName(board.content));
    if (board.content == Content::kOther)
        return fault(Finding::kDamagedFirmware, "the active partition holds neither the old nor the new firmware");
    if (board.content == Content::kNewBodyOtherHeader)
        return fault(Finding::kDamagedFirmware, "the new body boots under a header that differs from the image's");
    // Only kOld and kNew are left at this point, so anything that is not new is the old firmware.
    const Firmware& held = board.content == Content::kNew ? fresh : old;
    // The optional holds a value here, since an empty one has returned as kBricked. Holding the
    // new firmware while booting the old version ends here.
    if (*board.booted != held.version)
        return fault(Finding::kDamagedFirmware, "the firmware that boots is not the one the active partition holds");

    // One page outside the permitted set is enough; the first one found is reported.
    for (const PageRef& changed : board.changedPages) {
        if (!MayChange(fresh, board, expect, changed.page))
            return fault(Finding::kDamagedPages, "page " + std::to_string(changed.page) + " of partition " +
                                                     std::to_string(changed.partition) +
                                                     " changed, which the update neither writes nor erases");
    }

    if (run.status != 0 && run.passBanner) return fault(Finding::kWrongReport, "the PASS banner on a failed run");
    // Failures must be negative: -1 without the PASS banner goes on, while 1 is a wrong report.
    if (run.status > 0)
        return fault(Finding::kWrongReport, "a failed update ended with exit status " + std::to_string(run.status));
    if (run.status == 0) {
        // Content can only be kOld here, so the run claimed success with the old firmware still
        // active.
        if (board.content != Content::kNew)
            return fault(Finding::kFalseSuccess, "exit 0 but the new firmware is not committed");
        if (!run.passBanner) return fault(Finding::kWrongReport, "exit 0 without the PASS banner");
        if (expect.erase && !board.storageErased)
            return fault(Finding::kSkippedErase, "exit 0 but the persistent-storage pages were not erased");
    } else if (expect.verdictHolds && board.content == Content::kNew) {
        // Status is negative here. Without verdictHolds the same result is sound, because the
        // injected fault may have spoiled the reading of the verdict although the commit went
        // through.
        return fault(Finding::kFalseFailure,
                     "exit " + std::to_string(run.status) + " but the new firmware is committed and boots");
    }
    // The default judgement is kSound with no finding.
    return {};
}

}  // namespace tervane::testing
