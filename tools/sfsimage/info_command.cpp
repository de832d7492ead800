// SPDX-License-Identifier: Apache-2.0
// sfsimage info: the tool's verdict on an SFS image, why it refuses one, and
// what an update with it would send.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>

#include "byte_order.h"
#include "commands.h"
#include "crc32.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"

namespace tervane::sfsimage {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A header has 65 words, so this is 260 bytes. The messages in Info spell out both numbers as text
// and must be changed along with kHeaderWords.
constexpr std::uint32_t kHeaderBytes = kHeaderWords * 4;
// What each write transfer carries besides its data: one byte for the slave and then the register
// address.
constexpr std::uint32_t kSlaveAndAddressBytes = 1 + kDspAddressWidth;

// Reads a word only if all four bytes lie in the file: in 10 bytes, offset 6 works and 7 gives
// nullopt. An empty result compares unequal to a tag, so tag tests need no separate length check,
// but a caller that dereferences the result must know that the offset is inside.
std::optional<std::uint32_t> U32(Bytes image, std::uint64_t offset) {
    if (offset + 4 > image.size()) return std::nullopt;
    return sim::GetU32(image.data() + offset);
}

std::optional<std::uint16_t> U16(Bytes image, std::uint64_t offset) {
    if (offset + 2 > image.size()) return std::nullopt;
    return sim::GetU16(image.data() + offset);
}

// Spells a tag with its low byte first, so 0x00434241 gives "ABC.". Bytes outside printable ASCII
// become dots, which keeps control characters from a damaged file off the terminal.
std::string Tag(std::uint32_t word) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(word >> (8 * i));
        text += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return text;
}

std::string Pages(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

// Why ValidateImage refuses the image, found by the same steps; empty when
// these steps find nothing wrong.
std::string WhyInvalid(Bytes image) {
    const std::uint64_t length = image.size();
    if (length < 4) return "the file is too short to hold a header (" + std::to_string(length) + " bytes)";
    const bool page0 = U32(image, 0) == kTagSFSE;
    // The validation always reads the tag of page 1.
    if (length < kPageBytes + 4)
        return std::string(page0 ? "" : "page 0 is no SFSE header and ") + "the file ends before page 1 (" +
               std::to_string(length) + " bytes)";
    const bool page1 = U32(image, kPageBytes) == kTagSFSE;
    // One SFSE page is enough. When both carry the tag, page 0 is the one whose size field is
    // used.
    if (!page0 && !page1) return "neither page 0 nor page 1 begins with SFSE";
    const std::uint64_t header = page0 ? 0 : kPageBytes;
    const std::uint64_t padded = std::uint64_t{*U16(image, header + kHeaderSizePages)} * kPageBytes;
    if (length > padded)
        return "the file is longer than its size of " + Pages(padded / kPageBytes) + " (" + std::to_string(padded) +
               " bytes)";
    // Only a file exactly as long as its header says has its chain walked. For a shorter one these
    // steps have no objection, and Info prints its general wording instead.
    if (length < padded) return {};
    // The chain starts behind the two header pages, even when just one of them holds a header.
    // Each block's page count leads to the next block: a block at page 2 with 3 pages puts the
    // next at page 5.
    std::uint64_t page = 2;
    for (;;) {
        const std::optional<std::uint32_t> tag = U32(image, page * kPageBytes);
        if (!tag) return "the block chain leaves the file at page " + std::to_string(page);
        if (*tag == kTagSFSO) return {};
        const std::optional<std::uint16_t> count = U16(image, page * kPageBytes + kBlockPageCount);
        if (!count) return "the block chain leaves the file at page " + std::to_string(page);
        // A count of zero would leave page where it is and the loop would never end.
        if (*count == 0)
            return "the chain block at page " + std::to_string(page) + " (" + Tag(*tag) + ") has no pages";
        page += *count;
        // The next block's page must lie wholly in the file, so a block at page 5 needs at least
        // six pages.
        if ((page + 1) * kPageBytes > length)
            return "the block chain leaves the file at page " + std::to_string(page) + " before an SFSO block";
    }
}

// The range the update sends, as the tool finds it, or why there is none.
bool FindRange(Bytes image, std::uint32_t* first, std::uint32_t* last, std::string* why) {
    // The field counts from 1, so 3 means page 2. A zero wraps to page 65535 in 16 bits. The field
    // is read from page 0 whichever page validated, and without a length check, so call this only
    // after ValidateImage has accepted the image.
    const std::uint32_t m = static_cast<std::uint16_t>(*U16(image, kHeaderSfsmPageNumber) - 1);
    const std::optional<std::uint32_t> tag = U32(image, std::uint64_t{m} * kPageBytes);
    // A readable tag is not enough: the page is later read as a whole, so all of it must be in the
    // file.
    if (!tag || (m + 1ull) * kPageBytes > image.size()) {
        *why = "its SFSM page " + std::to_string(m) + " lies beyond the file";
        return false;
    }
    if (*tag != kTagSFSM) {
        *why = "page " + std::to_string(m) + " is tagged " + Tag(*tag) + ", not SFSM";
        return false;
    }
    const std::uint16_t count = *U16(image, std::uint64_t{m} * kPageBytes + kBlockPageCount);
    // The end is inclusive, so the search also covers the page just after the block: page 2 with a
    // count of 5 searches pages 2 to 7. The sum is kept to 16 bits; page 2 with a count of 65535
    // gives end 1, and the loop does not run at all.
    const std::uint32_t end = static_cast<std::uint16_t>(m + count);
    for (std::uint32_t page = m; page <= end; ++page) {
        if ((page + 1ull) * kPageBytes > image.size()) {
            *why = "the search for the SFSK page leaves the file at page " + std::to_string(page);
            return false;
        }
        // The first SFSK page ends the range. Every page up to it has passed the length check
        // above, which lets Info read the whole range without further checks.
        if (U32(image, std::uint64_t{page} * kPageBytes) == kTagSFSK) {
            *first = m;
            *last = page;
            return true;
        }
    }
    *why = "no SFSK page from page " + std::to_string(m) + " to page " + std::to_string(end);
    return false;
}

// Bytes and write transfers of one mailbox command written as the register
// bus writes a message: the payload in pieces, the rest of the command, its
// first word last.
void CountMessage(std::uint64_t command, std::uint64_t payload, std::uint64_t* bytes, std::uint64_t* transfers) {
    // Both divisions round up to pieces of at most 120 bytes, and the final 1 is the command's
    // first word. A payload of 520 bytes with a 24-byte command takes 5 + 1 + 1 = 7 transfers. No
    // payload adds no pieces. The command must be at least 4 bytes long, or the unsigned
    // subtraction wraps. Results are added to the totals, so the caller starts them at zero.
    const std::uint64_t pieces = (payload + 119) / 120 + (command - 4 + 119) / 120 + 1;
    *transfers += pieces;
    *bytes += command + payload + pieces * kSlaveAndAddressBytes;
}

// The size and the SFS version come from the header page that validated; the other fields are read
// from page 0.
void PrintHeader(Bytes image, int headerPage) {
    const std::uint64_t header = static_cast<std::uint64_t>(headerPage) * kPageBytes;
    const std::uint32_t sfs = *U32(image, header + kHeaderSfsVersion);
    const std::uint16_t sizePages = *U16(image, header + kHeaderSizePages);
    const bool dual = U32(image, kPageBytes) == kTagSFSE;
    std::printf("header in page %d%s\n", headerPage, dual ? ", dual (page 1 too)" : "");
    std::printf("  size            : %s (%" PRIu64 " bytes)\n", Pages(sizePages).c_str(),
                std::uint64_t{sizePages} * kPageBytes);
    std::printf("  SFS version     : %u.%u.%u.%u\n", sfs >> 24, sfs >> 16 & 0xFF, sfs >> 8 & 0xFF, sfs & 0xFF);
    // This single byte, the fourth of the first version word, decides whether a version is shown.
    if (image[kHeaderFirmwareVersion + 3] == 0xFF) {
        std::printf("  firmware version: none\n");
    } else {
        std::printf("  firmware version: %" PRIu32 ".%" PRIu32 ".%" PRIu32 ".%" PRIu32 "\n",
                    *U32(image, kHeaderFirmwareVersion), *U32(image, kHeaderFirmwareVersion + 4),
                    *U32(image, kHeaderFirmwareVersion + 8), *U32(image, kHeaderFirmwareVersion + 12));
    }
    const std::uint16_t boundary = *U16(image, kHeaderStorageBoundaryPage);
    std::printf("  SFSM page number: %u (page %u)\n", *U16(image, kHeaderSfsmPageNumber),
                static_cast<std::uint16_t>(*U16(image, kHeaderSfsmPageNumber) - 1));
    if (std::uint32_t{boundary} + 2 < sizePages)
        std::printf("  storage         : after page %u: pages %u to %u\n", boundary, boundary + 1, sizePages - 1);
    else
        std::printf("  storage         : after page %u: none\n", boundary);
    std::printf("  body CRC-32     : 0x%08" PRIX32 "\n", *U32(image, kHeaderBodyCrc));
    std::printf("  magic number    : 0x%08" PRIX32 "\n", *U32(image, kHeaderMagicNumber));
}

void PrintChain(Bytes image) {
    std::printf("chain\n");
    std::uint64_t page = 2;
    // Unlike WhyInvalid, this also walks files shorter than their stated size, so running past the
    // end is an ordinary way to stop. The limit on blocks bounds the output.
    for (int blocks = 0; blocks < 65536; ++blocks) {
        const std::optional<std::uint32_t> tag = U32(image, page * kPageBytes);
        const std::optional<std::uint16_t> count = U16(image, page * kPageBytes + kBlockPageCount);
        if (!tag || !count) {
            std::printf("  page %-6" PRIu64 "    : beyond the file\n", page);
            return;
        }
        std::printf("  page %-6" PRIu64 "    : %s, %s\n", page, Tag(*tag).c_str(), Pages(*count).c_str());
        // The block is printed before this test, so the closing SFSO block or an empty block still
        // shows up in the list.
        if (*tag == kTagSFSO || *count == 0) return;
        page += *count;
    }
}

}  // namespace

int Info(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("info takes one file");
    std::vector<std::uint8_t> file;
    if (!ReadWholeFile(args[0], &file)) return Fail("cannot read " + args[0]);
    const Bytes image(file);
    const char* name = args[0].c_str();

    ImageInfo info;
    // The size must be set before the validation. The flags and the size are read back from info
    // further down.
    info.imageSize = static_cast<std::uint32_t>(image.size());
    const int headerPage = ValidateImage(info, image);
    if (headerPage == kImageInvalid) {
        const std::string why = WhyInvalid(image);
        std::printf("%s: invalid SFS image: %s\n", name, why.empty() ? "refused by the validation" : why.c_str());
        return kExitFailed;
    }

    std::string refusal;
    std::uint32_t first = 0, last = 0;
    const bool ranged = FindRange(image, &first, &last, &refusal);
    // CountUsedWords gets a pointer and no length. A range that was found proves that the file
    // holds at least one whole page, so page 0 can be read; hence the test of ranged first.
    if (ranged && CountUsedWords(image.data()) != kHeaderWords)
        refusal = "page 0 holds " + std::to_string(CountUsedWords(image.data())) +
                  " words up to its last word that is not fill, not the 65 of a header";
    // The update sends the header words of both pages, so page 1 must hold all 260 bytes too.
    // Testing refusal first keeps the earlier reason.
    if (ranged && refusal.empty() && image.size() < kPageBytes + kHeaderBytes)
        refusal = "the file ends inside page 1's 65 header words";
    if (refusal.empty())
        std::printf("%s: valid SFS image\n", name);
    else
        std::printf("%s: valid SFS image, but the update refuses it: %s\n", name, refusal.c_str());
    std::printf("file              : %zu bytes, %s", image.size(),
                info.flags & IMAGE_FLAG_PADDED ? "padded" : "unpadded");
    if (info.flags & IMAGE_FLAG_PADDED) std::printf(", effective size %" PRIu32 " bytes", info.imageSize);
    std::printf("\n");
    PrintHeader(image, headerPage);
    PrintChain(image);
    // The header and chain are printed even for a refused image, to help find the cause. The part
    // below needs a valid first and last.
    if (!refusal.empty()) return kExitFailed;

    // The checksum covers whole pages, including the trailing fill that is not sent.
    const std::uint32_t crc = sim::Crc32(image.data() + std::size_t{first} * kPageBytes,
                                         std::size_t{last + 1 - first} * kPageBytes);
    std::printf("pages sent        : %u to %u (%s)\n", first, last, Pages(last + 1 - first).c_str());
    std::uint64_t imageBytes = 2 * kHeaderBytes;
    std::uint64_t wireBytes = 0, transfers = 0;
    // The first command carries both headers as its payload.
    CountMessage(kBeginUpdateLength, 2 * kHeaderBytes, &wireBytes, &transfers);
    for (std::uint32_t page = first; page <= last; ++page) {
        const std::uint8_t* bytes = image.data() + std::size_t{page} * kPageBytes;
        const bool key = sim::GetU32(bytes) == kTagSFSK;
        // An SFSK page goes out whole, other pages only up to their last word that is not fill:
        // 100 used words make 400 bytes.
        const std::uint32_t n = key ? kPageBytes : 4 * CountUsedWords(bytes);
        std::printf("  page %-6u    : %4u bytes%s\n", page, n, key ? " (SFSK, whole)" : "");
        imageBytes += n;
        CountMessage(kWritePageLength, n, &wireBytes, &transfers);
    }
    // The closing command has no payload and adds only its own bytes and transfers.
    CountMessage(kVerifyAndCommitLength, 0, &wireBytes, &transfers);
    // A mismatch is reported but does not change the exit status, which stays kExitOk.
    const bool crcMatches = crc == *U32(image, kHeaderBodyCrc);
    std::printf("body CRC-32       : 0x%08" PRIX32 " over pages %u to %u: %s\n", crc, first, last,
                crcMatches ? "matches the header (the simulated board commits it)"
                           : "differs from the header (the simulated board refuses the commit)");
    std::printf("on the bus        : %" PRIu64 " image bytes (two 260-byte headers and the pages); the update's "
                "commands write %" PRIu64 " bytes in %" PRIu64 " transfers, slave and register addresses included, "
                "polls and replies not\n",
                imageBytes, wireBytes, transfers);
    return kExitOk;
}

}  // namespace tervane::sfsimage
