// SPDX-License-Identifier: Apache-2.0
// The performance benchmark: whole updates by the real tool against the
// simulated board, for dense and sparse images of 64 KiB, 1 MiB and 8 MiB at
// 400 kHz and 1 MHz; what a run costs the host's processor on the real clock
// (an update over the driver socket, the reset wait against a silent board,
// the pauses); and a gang of boards updated at once against one alone.
// Prints the tables, then whether each mark is met.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bootloader_file.h"
#include "gang_run.h"
#include "pause_table.h"
#include "peak_memory.h"
#include "station_idle.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"
#include "socket_run.h"
#include "update_run.h"

namespace tervane::bench {
namespace {

// Bus clocks in hertz. I2C carries one bit a clock, so these are bits a second too, and FloorNs
// and ConfirmingShare divide clock and bit counts by them directly.
constexpr std::uint32_t k400kHz = 400000;
constexpr std::uint32_t k1MHz = 1000000;
// MeasureImage runs each image at every rate listed here. PrintMarks asks AtRate for 400 kHz and
// for 1 MHz by name, so both must stay in the list.
constexpr std::uint32_t kRates[] = {k400kHz, k1MHz};
// The marks on time/floor and confirming reads look for the 1 MiB size by its label. Without it
// PrintMarks reports them as not measured.
constexpr std::uint32_t kFullSizes[] = {64u << 10, 1u << 20, 8u << 20};
// The first entry also sets the size of the image used for the idle station.
constexpr std::uint32_t kQuickSizes[] = {64u << 10};
// A byte on I2C takes nine clocks: eight data bits and its acknowledge.
constexpr std::uint64_t kClocksPerByte = 9;
constexpr double kNsPerSecond = 1e9;
constexpr double kMiB = 1024.0 * 1024.0;
// The marks.
constexpr double kFloorRatioMark = 1.10;
// Judged against the wire time at 1 MHz, with a strict comparison: exactly 1% misses.
// kConfirmingShareMark is strict too, while the floor ratio, memory, host and gang marks accept a
// value equal to the limit.
constexpr double kCpuShareMark = 0.01;
constexpr double kConfirmingShareMark = 0.01;
constexpr std::uint64_t kMemoryAllowance = 8u << 20;
// The gang row: boards updated at once, against one alone in the same run.
constexpr int kGangSizes[] = {1, 4, 16, 64, 128, 256};
constexpr std::uint32_t kGangPayloadBytes = 128u << 10;
// Handed to the gang runs as it stands. The rate in the printed headings comes from k400kHz and
// not from this string, so the two must be changed together.
constexpr char kGangBoardKeys[] = "bus=400k";
struct GangMark {
    int boards;
    double ratio;  // at most this many times one board's time
};
// With one board alone taking 10 s, 64 boards at once meet their mark at 11.5 s or less. Each
// count must also be in kGangSizes, or PrintGangMarks finds no measurement for it and prints no
// line.
constexpr GangMark kGangMarks[] = {{64, 1.15}, {128, 1.10}, {256, 1.20}};
// The host rows: the tool as its own process on the real clock.
constexpr std::uint32_t kSocketPayloadBytes = 1u << 20;
// A share of the wire time: an update with 10 s on the wire may use 0.25 s of processor time.
constexpr double kSocketCpuMark = 0.025;
// A share of the wait itself, as a board that answers nothing gives no useful wire time to compare
// with.
constexpr double kResetWaitShareMark = 0.05;
constexpr double kResetWaitShortestS = 5.0;  // 5000 polls a millisecond apart
constexpr double kResetWaitLongestS = 5.5;
// Each host run is made this many times and the median kept: on a virtual
// machine whether the board's replies wake the tool on its own processor or
// the other one moves a run's processor time by a third.
constexpr int kHostRuns = 5;
// Selects the pause row whose median overshoot is judged. If MeasurePauses gives no row of this
// length, no line is printed for that mark.
constexpr std::uint32_t kPollPauseUs = 1000;
constexpr double kPollPauseMedianOverMarkUs = 20;

constexpr char kUsage[] =
    "usage: tervane_bench [--quick | --gang | --host | --station] [--direct] [--tervane PATH] [--tervane-gang PATH]\n"
    "  --quick          only the 64 KiB images, the host rows, the gang row and the station row\n"
    "  --gang           only the gang row\n"
    "  --host           only the host rows (the tool's processor time on the real clock, the pauses)\n"
    "  --station        only the idle station row\n"
    "  --direct         the gang row's boards started by the benchmark, not by tervane-gang\n"
    "  --tervane-gang PATH  the gang program (default: this build's)\n"
    "  --tervane PATH   the tool binary whose peak memory is measured (default: this build's)\n";

// The same update measured twice at one bus rate. The first run shows what the protocol costs by
// itself, the second adds the time the board needs for its flash.
struct RateResult {
    std::uint32_t hz = 0;
    UpdateMeasure zero;   // no device delay
    UpdateMeasure flash;  // the board's default flash timing
};

// All that is measured for one image. The processor time and the peak memory are taken once per
// image, so both of its table rows share them.
struct ImageResult {
    BenchImage image;
    // The fewest bytes the update has to send: bootloader, header and trimmed pages. FloorNs turns
    // them into time.
    std::uint64_t floorBytes = 0;
    std::vector<RateResult> rates;
    std::uint64_t hostCpuNs = 0;
    std::uint64_t peakRss = 0;
};

// Owns a fresh directory for the images, flash files and sockets of the whole run, and removes it
// with all its contents when destroyed. It can't be copied, because two owners would remove the
// same directory.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tervane_bench.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer. On failure path_ stays empty, which is what Made() tests and what keeps
        // the destructor from removing anything.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal here instead of throwing, as an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// std::exit runs the destructors of static objects but not those of locals. The temporary
// directory is therefore removed, while a board or result still held by a calling function is not
// destroyed.
[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "tervane_bench: %s\n", message.c_str());
    std::exit(1);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Integer division keeps whole units: 400000 gives "400 kHz" and 1000000 gives "1 MHz". A rate
// that is no whole multiple of its unit would lose its remainder in the label.
std::string Rate(std::uint32_t hz) {
    return hz >= k1MHz ? std::to_string(hz / k1MHz) + " MHz" : std::to_string(hz / 1000) + " kHz";
}

double Seconds(std::uint64_t ns) { return static_cast<double>(ns) / kNsPerSecond; }

// The time the floor bytes take with the bus never idle. For 100000 bytes that is 900000 clocks:
// 2.25 s at 400 kHz, 0.9 s at 1 MHz. The clocks are multiplied as 64-bit integers before the
// change to double.
double FloorNs(const ImageResult& result, std::uint32_t hz) {
    return static_cast<double>(result.floorBytes * kClocksPerByte) * kNsPerSecond / hz;
}

// Bus bits as bytes per byte of the image file: 9000 bits for a file of 1000 bytes give 1.125. The
// divisor is the whole file and not the bytes sent, so trimmed fill lowers the figure.
double PerImageByte(std::uint64_t bits, const ImageResult& result) {
    return static_cast<double>(bits) / 8 / static_cast<double>(result.image.fileBytes);
}

// The tool may hold the image once and 8 MiB more: a file of 1 MiB may peak at 9 MiB.
std::uint64_t MemoryLimit(const ImageResult& result) { return result.image.fileBytes + kMemoryAllowance; }

// The share of the run's wire time that its confirming reads took.
double ConfirmingShare(const UpdateMeasure& measure, std::uint32_t hz) {
    // hz must be the rate the measure was run at, since wireNs was counted at that clock. For
    // example, 2000 confirming bits at 400 kHz take 5 ms, which is 0.005 of one second on the
    // wire.
    const double ns = static_cast<double>(measure.confirmingBits) * kNsPerSecond / hz;
    return ns / static_cast<double>(measure.bus.wireNs);
}

// Progress goes to stderr, so the tables on stdout can be redirected by themselves. An update that
// fails ends the benchmark, because its figures would describe a run cut short; the tool's output
// is shown just in that case.
UpdateMeasure MustRun(const UpdateFiles& files, const sim::BoardOptions& options, const std::string& what,
                      bool hostCpu = false) {
    std::fprintf(stderr, "  %s\n", what.c_str());
    UpdateMeasure measure = RunUpdate(files, options, hostCpu);
    if (measure.exitStatus != 0)
        Die(what + ": the update ended with " + std::to_string(measure.exitStatus) + "\n" + measure.output);
    return measure;
}

// Makes two modelled runs per rate, then one run for processor time, then one of the real binary
// for peak memory. One options object serves them all, so each step sets the fields it depends on
// and inherits the rest. The bootloader file must already be in dir; main writes it.
ImageResult MeasureImage(const TempDir& dir, const BenchImage& image, std::uint64_t bootloaderBytes,
                         const std::string& tervane) {
    ImageResult result;
    result.image = image;
    // Dense and sparse images share the bootloader and header terms, so the difference between
    // their floors is just the fill trimmed from the pages. PrintMarks relies on this.
    result.floorBytes = bootloaderBytes + kBeginUpdatePayloadBytes + image.pageBytesSent;
    const UpdateFiles files{image.path, dir.File("iflash.bin"), dir.File("flash.bin")};
    sim::BoardOptions options;
    options.partitionBytes = image.partitionBytes;

    for (const std::uint32_t hz : kRates) {
        RateResult rate;
        rate.hz = hz;
        options.busHz = hz;
        options.deviceLatency = false;
        rate.zero = MustRun(files, options, image.label + " at " + Rate(hz) + ", no device delay");
        options.deviceLatency = true;
        rate.flash = MustRun(files, options, image.label + " at " + Rate(hz) + ", flash timing");
        result.rates.push_back(rate);
    }

    // Processor time is taken in a separate run with the bus rate at 0 and no device delay. One
    // figure then serves both rates: PrintTable divides it by the wire time of each.
    options.busHz = 0;
    options.deviceLatency = false;
    result.hostCpuNs = MustRun(files, options, image.label + ", host CPU time", true).hostCpuNs;

    std::fprintf(stderr, "  %s, peak memory of %s\n", image.label.c_str(), tervane.c_str());
    // The board for the memory run starts from a new flash file and not from what the earlier runs
    // left. The result is ignored, since a file that is not there is just as good.
    std::remove(files.flash.c_str());
    std::string error;
    std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(files.flash, options, &error);
    if (!board) Die(error);
    // The tool runs here as its own process and reaches the board through the socket, so the peak
    // is that of the tool and not of this benchmark with its simulated board.
    const std::optional<std::uint64_t> peak = PeakResidentBytes(
        tervane, {"-b", files.bootloader, files.image}, *board, dir.File("bridge.sock"), &error);
    if (!peak) Die(image.label + ": " + error);
    result.peakRss = *peak;
    return result;
}

// A Markdown table: the first row is the header; the first textColumns
// columns are text, aligned left, and the rest figures, aligned right.
void PrintRows(const std::vector<std::vector<std::string>>& rows, std::size_t textColumns) {
    // The header row fixes the number of columns. There must be at least one row, and no row may
    // have more cells than the header, or the widths are indexed past their end.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    auto print = [&](const std::vector<std::string>& row) {
        std::printf("|");
        // A "*" width in printf takes an int, hence the cast from size_t.
        for (std::size_t i = 0; i < row.size(); ++i)
            std::printf(i < textColumns ? " %-*s |" : " %*s |", static_cast<int>(widths[i]), row[i].c_str());
        std::printf("\n");
    };
    print(rows[0]);
    std::printf("|");
    // The rule line matches the cells in width: a column 5 wide prints as two spaces and 5
    // characters, and here as 5 dashes with one more dash and a colon. The side the colon is on
    // sets the alignment in Markdown.
    for (std::size_t i = 0; i < widths.size(); ++i)
        std::printf(i < textColumns ? ":%s-|" : "-%s:|", std::string(widths[i], '-').c_str());
    std::printf("\n");
    for (std::size_t i = 1; i < rows.size(); ++i) print(rows[i]);
}

// One row per image and rate. The columns up to "pauses s" come from the run without device delay,
// those marked "flash:" from the run with it, and the processor and memory figures from the
// image's own runs.
void PrintTable(const std::vector<ImageResult>& results) {
    std::vector<std::vector<std::string>> rows = {
        {"image", "bus", "pages", "data B/B", "framing B/B", "polling B/B", "time s", "floor s", "time/floor",
         "pauses s", "flash: time s", "flash: pauses s", "flash: polling B/B", "CPU us/page", "CPU/wire", "confirming reads", "peak RSS MiB (limit)"}};
    for (const ImageResult& result : results) {
        for (const RateResult& rate : result.rates) {
            const sim::BusCounters& zero = rate.zero.bus;
            const double floorNs = FloorNs(result, rate.hz);
            // The cells must stay in the order of the header above, as nothing but position ties
            // them to it. Both processor figures start from the same nanoseconds: 20000000 ns over
            // 1000 pages is 20.0 us a page. The share of the wire grows with the bus rate, because
            // the wire time below it shrinks.
            rows.push_back({
                result.image.label,
                Rate(rate.hz),
                std::to_string(result.image.pagesSent),
                Fixed(PerImageByte(zero.dataBits, result), 3),
                Fixed(PerImageByte(zero.framingBits, result), 3),
                Fixed(PerImageByte(zero.pollBits, result), 3),
                Fixed(Seconds(rate.zero.modelledNs), 2),
                Fixed(floorNs / kNsPerSecond, 2),
                Fixed(static_cast<double>(rate.zero.modelledNs) / floorNs, 3),
                Fixed(Seconds(rate.zero.pausedNs), 2),
                Fixed(Seconds(rate.flash.modelledNs), 2),
                Fixed(Seconds(rate.flash.pausedNs), 2),
                Fixed(PerImageByte(rate.flash.bus.pollBits, result), 3),
                Fixed(static_cast<double>(result.hostCpuNs) / 1000 / result.image.pagesSent, 1),
                Fixed(100.0 * static_cast<double>(result.hostCpuNs) / static_cast<double>(zero.wireNs), 3) + "%",
                std::to_string(rate.zero.confirmingReads) + " (" +
                    Fixed(100.0 * ConfirmingShare(rate.zero, rate.hz), 3) + "%)",
                Fixed(static_cast<double>(result.peakRss) / kMiB, 1) + " (" +
                    Fixed(static_cast<double>(MemoryLimit(result)) / kMiB, 1) + ")",
            });
        }
    }
    PrintRows(rows, 2);
    std::printf(
        "\nB/B: bus bytes (bits / 8, with START, STOP and acknowledge bits) per byte of the image file.\n"
        "time: the whole run with no device delay; floor: the bootloader, the %u header bytes and the pages\n"
        "sent less their trailing fill, at %llu clocks a byte; pauses: the tool's pauses in it.\n"
        "flash: the same run with the board's flash and processing times. CPU: the tool's own process time\n"
        "for the whole run (bus 0, no device delay) per page sent, and against the wire time at that rate.\n"
        "confirming reads: reads that fetch again what was read since the last write, so that no single\n"
        "damaged read decides; in brackets their share of the wire time.\n",
        kBeginUpdatePayloadBytes, static_cast<unsigned long long>(kClocksPerByte));
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// hz must be one of kRates. For any other rate the search ends at end(), and dereferencing that is
// undefined.
const RateResult& AtRate(const ImageResult& result, std::uint32_t hz) {
    return *std::find_if(result.rates.begin(), result.rates.end(),
                         [hz](const RateResult& rate) { return rate.hz == hz; });
}

// Judges the image runs. The results must be in the order main makes them, dense before sparse for
// each size, and there must be at least one: the closing lines on processor time and memory sum up
// over all of them.
void PrintMarks(const std::vector<ImageResult>& results) {
    // Found by its label, so the text here must match what WriteBenchImage gives. A --quick run
    // has no such image and takes the "not measured" branch.
    const ImageResult* dense1M = nullptr;
    for (const ImageResult& result : results)
        if (result.image.label == "dense 1 MiB") dense1M = &result;
    if (dense1M != nullptr) {
        const RateResult& rate = AtRate(*dense1M, k400kHz);
        const double ratio = static_cast<double>(rate.zero.modelledNs) / FloorNs(*dense1M, rate.hz);
        std::printf("- dense 1 MiB at %s, no device delay: time/floor %.3f, at most %.2f: %s\n",
                    Rate(rate.hz).c_str(), ratio, kFloorRatioMark, Verdict(ratio <= kFloorRatioMark));
        const double share = ConfirmingShare(rate.zero, rate.hz);
        std::printf("- dense 1 MiB at %s: %llu confirming reads, %.3f%% of the wire time, under %.0f%%: %s\n",
                    Rate(rate.hz).c_str(), static_cast<unsigned long long>(rate.zero.confirmingReads), 100.0 * share,
                    100.0 * kConfirmingShareMark, Verdict(share < kConfirmingShareMark));
    } else {
        std::printf("- dense 1 MiB at 400 kHz: not measured\n");
    }

    // The results come in pairs, dense then sparse, of each size. The two
    // differ only in the fill of their pages: every byte of fill trimmed must
    // be a data byte fewer on the bus.
    for (std::size_t i = 0; i + 1 < results.size(); i += 2) {
        const ImageResult& dense = results[i];
        const ImageResult& sparse = results[i + 1];
        const sim::BusCounters& d = AtRate(dense, k400kHz).zero.bus;
        const sim::BusCounters& s = AtRate(sparse, k400kHz).zero.bus;
        // Compares whole data bytes, not bits or time, so the match can be exact: if the sparse
        // floor is 300000 bytes lower, its run must have put 300000 fewer data bytes on the bus.
        // Two equal runs would match too, as 0 == 0, so the verdict also demands that sparse sent
        // fewer.
        const bool exact = d.dataBytes - s.dataBytes == dense.floorBytes - sparse.floorBytes;
        // Unlike the exact check, this share counts framing and polling as well. It is printed for
        // the reader and does not enter the verdict.
        const double share = static_cast<double>(s.dataBits + s.framingBits + s.pollBits) /
                             static_cast<double>(d.dataBits + d.framingBits + d.pollBits);
        std::printf("- %s: %llu data bytes fewer than dense for %llu bytes of fill trimmed, wire bytes %.1f%% of "
                    "dense: %s\n",
                    sparse.image.label.c_str(), static_cast<unsigned long long>(d.dataBytes - s.dataBytes),
                    static_cast<unsigned long long>(dense.floorBytes - sparse.floorBytes), 100 * share,
                    Verdict(exact && s.dataBytes < d.dataBytes));
    }

    double worstShare = 0;
    std::string worstImage;
    bool memoryMet = true;
    // Replaced by the first image within its limit. It is printed when memoryMet holds, and then
    // every image was within its limit and has lowered it.
    std::uint64_t tightest = UINT64_MAX;
    for (const ImageResult& result : results) {
        // Taken at 1 MHz, the fastest rate measured: the wire time is shortest there, so the same
        // processor time makes its largest share.
        const double share =
            static_cast<double>(result.hostCpuNs) / static_cast<double>(AtRate(result, k1MHz).zero.bus.wireNs);
        // With >= the first image sets the name even if its share is 0, so the printed line has an
        // image to show. Of two equal shares the later one is named.
        if (share >= worstShare) {
            worstShare = share;
            worstImage = result.image.label;
        }
        memoryMet = memoryMet && result.peakRss <= MemoryLimit(result);
        // The sizes are unsigned, so the headroom may be computed just for an image within its
        // limit; otherwise the subtraction would wrap to a huge number.
        if (result.peakRss <= MemoryLimit(result))
            tightest = std::min(tightest, MemoryLimit(result) - result.peakRss);
    }
    std::printf("- host CPU time against wire time at %s: at most %.3f%% (%s), under %.0f%%: %s\n",
                Rate(k1MHz).c_str(), 100 * worstShare, worstImage.c_str(), 100 * kCpuShareMark,
                Verdict(worstShare < kCpuShareMark));
    std::printf("- peak memory within image size + 8 MiB: %s", Verdict(memoryMet));
    if (memoryMet) std::printf(" (closest %.1f MiB below the limit)", static_cast<double>(tightest) / kMiB);
    std::printf("\n");
}

// The first three fields of /proc/loadavg, kept as text since they are just printed. If the file
// can't be read the strings stay empty and the run goes on.
std::string LoadAverages() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs of one kind, each with its processor share; the median is the one quoted.
struct HostRuns {
    std::vector<ProcessRunMeasure> runs;
    std::vector<double> shares;

    // Both vectors grow together, so one index names the same run in each.
    void Add(const ProcessRunMeasure& run, double share) {
        runs.push_back(run);
        shares.push_back(share);
    }
    // Sorts indices and leaves the runs in place, so the index returned can also be used on lists
    // kept beside this one, such as resetWaitSeconds. For shares of 3, 1, 2, 5 and 4% the order is
    // 1, 2, 0, 4, 3 and the answer is index 0, the run with 3%. An even count gives the upper of
    // the middle two. At least one run is needed.
    std::size_t MedianAt() const {
        std::vector<std::size_t> order(shares.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return shares[a] < shares[b]; });
        return order[order.size() / 2];
    }
    const ProcessRunMeasure& Median() const { return runs[MedianAt()]; }
    double MedianShare() const { return shares[MedianAt()]; }
    // The least and greatest shares as percentages. Needs at least one run, as the iterators are
    // dereferenced unchecked.
    std::string Range() const {
        const auto [least, most] = std::minmax_element(shares.begin(), shares.end());
        return Fixed(100 * *least, 2) + " to " + Fixed(100 * *most, 2) + "%";
    }
};

struct HostResult {
    BenchImage image;
    HostRuns update;               // the dense 1 MiB image over the driver socket
    // Each update run overwrites this, so it ends as the last run's wire time. The shares in
    // update were each computed with their own run's value.
    std::uint64_t updateWireNs = 0;
    HostRuns silent;               // the same tool against a board that answers nothing
    // One entry per run in silent and in the same order; the printing code reads it at
    // silent.MedianAt().
    std::vector<double> resetWaitSeconds;  // from the reset line's release to the tool's giving up
    std::vector<PauseRow> pauses;
    std::string loadBefore;
    std::string loadAfter;
};

// Ends the benchmark if the process could not be run or measured, but leaves the exit status to
// the caller: the update must succeed, while the run against the silent board must fail.
ProcessRunMeasure MustRunProcess(const std::string& tervane, const std::vector<std::string>& args,
                                 sim::SimBoard& board, const TempDir& dir, const std::string& what) {
    std::fprintf(stderr, "  %s\n", what.c_str());
    std::string error;
    const std::optional<ProcessRunMeasure> measure =
        RunToolProcess(tervane, args, board, dir.File("bridge.sock"), &error);
    if (!measure) Die(what + ": " + error);
    return *measure;
}

// Makes two series of kHostRuns processes, updates first and then waits against a dead board, and
// times the pauses after both. The load averages are read before and after, so that a reader can
// tell whether other work on the host disturbed the figures.
HostResult MeasureHost(const TempDir& dir, const std::string& tervane) {
    HostResult result;
    std::string error;
    if (!WriteBenchImage(dir.File("host.sfs"), kSocketPayloadBytes, false, &result.image, &error)) Die(error);
    std::fprintf(stderr, "host: the tool's processor time on the real clock\n");
    result.loadBefore = LoadAverages();
    const std::vector<std::string> args{"-c", "-b", dir.File("iflash.bin"), result.image.path};

    for (int i = 1; i <= kHostRuns; ++i) {
        sim::BoardOptions options;
        options.partitionBytes = result.image.partitionBytes;
        options.busHz = k1MHz;
        options.deviceLatency = false;
        // Each run gets a new flash file, so no run finds the image left by the one before and all
        // do the same work.
        std::remove(dir.File("host-flash.bin").c_str());
        std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(dir.File("host-flash.bin"), options, &error);
        if (!board) Die(error);
        const ProcessRunMeasure update =
            MustRunProcess(tervane, args, *board, dir,
                           result.image.label + " at " + Rate(k1MHz) + " over the driver socket, run " +
                               std::to_string(i) + " of " + std::to_string(kHostRuns));
        if (update.exitStatus != 0)
            Die("the update over the driver socket ended with " + std::to_string(update.exitStatus));
        // Read once the tool has ended and the counts are complete, and before the board is
        // destroyed at the end of this pass.
        result.updateWireNs = board->Counters().wireNs;
        // Processor seconds per second of wire time: 0.2 s over 10 s gives 0.02, within the mark
        // of 0.025.
        result.update.Add(update, update.cpuSeconds / Seconds(result.updateWireNs));
    }

    // A board with its power cut: the reset line takes the pulse, nothing is
    // acknowledged, and the tool polls until it gives up.
    for (int i = 1; i <= kHostRuns; ++i) {
        // Bus rate and device delay keep their defaults.
        sim::BoardOptions silentOptions;
        silentOptions.partitionBytes = result.image.partitionBytes;
        std::remove(dir.File("silent-flash.bin").c_str());
        std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(dir.File("silent-flash.bin"), silentOptions, &error);
        if (!board) Die(error);
        // Cut before the tool starts, so that it meets a dead board from its first request.
        board->CutPower();
        const ProcessRunMeasure silent = MustRunProcess(
            tervane, args, *board, dir,
            "the reset wait against a silent board, run " + std::to_string(i) + " of " + std::to_string(kHostRuns));
        // Success would mean the tool took a dead board for an updated one. No calls served would
        // mean it stopped before it reached the bridge. In neither case is there a wait to
        // measure.
        if (silent.exitStatus == 0 || silent.served.calls == 0)
            Die("the run against a silent board did not wait and give up");
        // The clock starts at the last change of the reset line, so the tool's start and image
        // loading are not in the wait. Its processor time does include them, which makes the share
        // err on the high side.
        const double wait = std::chrono::duration<double>(silent.served.closed - silent.served.lastResetLine).count();
        // Must be pushed in step with silent.Add, since the two are read by one index.
        result.resetWaitSeconds.push_back(wait);
        result.silent.Add(silent, silent.cpuSeconds / wait);
    }

    std::fprintf(stderr, "  pauses on the real clock\n");
    result.pauses = MeasurePauses();
    result.loadAfter = LoadAverages();
    return result;
}

// The two rows of the first table have different bases: the update's share is of wire time, the
// silent run's share is of the length of the wait. Length, processor time and share in a row come
// from the same median run.
void PrintHost(const HostResult& host) {
    std::printf("\nHost: the tool as its own process on the real clock, its bridge a driver socket (`unix:`)\n"
                "served by this benchmark with the simulated board.\n\n");
    const double updateWire = Seconds(host.updateWireNs);
    PrintRows({{"run", "length s", "wire s", "tool CPU s", "CPU share", "runs' range"},
               {host.image.label + " at " + Rate(k1MHz) + ", no device delay", Fixed(host.update.Median().wallSeconds, 2),
                Fixed(updateWire, 2), Fixed(host.update.Median().cpuSeconds, 3),
                Fixed(100 * host.update.MedianShare(), 2) + "% of wire", host.update.Range()},
               {"reset wait, silent board", Fixed(host.resetWaitSeconds[host.silent.MedianAt()], 2), "-",
                Fixed(host.silent.Median().cpuSeconds, 3), Fixed(100 * host.silent.MedianShare(), 2) + "% of length",
                host.silent.Range()}},
              1);
    std::printf("\nEach row is the median of %d runs by processor share; the range is the least and the most.\n"
                "length: the whole run; for the reset wait, from the reset line's release to the tool's closing of\n"
                "its bridge after 5000 unanswered polls a millisecond apart. tool CPU: user and system time of the\n"
                "whole process, its start and the image loading included.\n\nPauses (`DelayMicroseconds`):\n\n",
                kHostRuns);
    std::vector<std::vector<std::string>> rows = {
        {"asked us", "pauses", "shortest us", "median over us", "mean over us", "worst over us", "CPU share"}};
    for (const PauseRow& row : host.pauses)
        rows.push_back({std::to_string(row.askedUs), std::to_string(row.count), Fixed(row.shortestUs, 1),
                        Fixed(row.medianOverUs, 1), Fixed(row.meanOverUs, 1), Fixed(row.worstOverUs, 1),
                        Fixed(100 * row.cpuShare, 1) + "%"});
    PrintRows(rows, 0);
    std::printf("\nover: how much longer than asked a pause lasted. CPU share: the process's processor time\n"
                "during the series against its length. Host: %ld processors, load averages %s before and %s after.\n",
                sysconf(_SC_NPROCESSORS_ONLN), host.loadBefore.c_str(), host.loadAfter.c_str());
}

void PrintHostMarks(const HostResult& host) {
    const double share = host.update.MedianShare();
    std::printf("- %s at %s over the driver socket: tool CPU %.2f%% of the wire time, at most %.1f%%: %s\n",
                host.image.label.c_str(), Rate(k1MHz).c_str(), 100 * share, 100 * kSocketCpuMark,
                Verdict(share <= kSocketCpuMark));
    const double waitShare = host.silent.MedianShare();
    const double waitSeconds = host.resetWaitSeconds[host.silent.MedianAt()];
    // The length is bounded on both sides so that a low share can't pass by itself. A tool that
    // gave up after 4.9 s misses the mark, and so does one that was still waiting after 5.6 s.
    const bool waitLength = waitSeconds >= kResetWaitShortestS && waitSeconds <= kResetWaitLongestS;
    std::printf("- reset wait against a silent board: CPU %.2f%% of its %.2f s, at most %.0f%%, %.1f to %.1f s: %s\n",
                100 * waitShare, waitSeconds, 100 * kResetWaitShareMark, kResetWaitShortestS,
                kResetWaitLongestS, Verdict(waitShare <= kResetWaitShareMark && waitLength));
    // Uses the shortest pause of each series, so a single early return misses the mark.
    bool neverShorter = true;
    for (const PauseRow& row : host.pauses) neverShorter = neverShorter && row.shortestUs >= row.askedUs;
    std::printf("- pauses never shorter than asked: %s\n", Verdict(neverShorter));
    for (const PauseRow& row : host.pauses) {
        if (row.askedUs != kPollPauseUs) continue;
        std::printf("- a %u us pause overshoots by %.1f us (median), at most %.0f us: %s\n", row.askedUs,
                    row.medianOverUs, kPollPauseMedianOverMarkUs,
                    Verdict(row.medianOverUs <= kPollPauseMedianOverMarkUs));
    }
}


// The gang measurements with the baseline they are divided by. Both come from one run of the
// benchmark, so the ratios compare times from the same host under much the same load.
struct GangResult {
    BenchImage image;
    GangMeasure alone;               // one board by itself, before the gangs
    std::vector<GangMeasure> gangs;  // one for each of kGangSizes
    std::string loadBefore;          // the host's load averages around the measurement
    std::string loadAfter;
    bool throughGang = false;  // the boards ran under tervane-gang
};

// One failed board ends the benchmark: the others would have had less competition, and the wall
// time would not be that of the full gang.
GangMeasure MustRunGang(const GangSetup& setup, int boards, const std::string& what) {
    std::fprintf(stderr, "  %s\n", what.c_str());
    const GangMeasure measure = RunGang(setup, boards);
    if (measure.failed != 0)
        Die(what + ": " + std::to_string(measure.failed) + " of " + std::to_string(boards) + " failed; " +
            measure.failure);
    return measure;
}

// An empty gangProgram means that the benchmark starts the boards itself; main passes that for
// --direct. The image and the bootloader file are shared by all the boards.
GangResult MeasureGang(const TempDir& dir, const std::string& tervane, const std::string& gangProgram) {
    GangResult result;
    std::string error;
    if (!WriteBenchImage(dir.File("gang.sfs"), kGangPayloadBytes, false, &result.image, &error)) Die(error);
    std::fprintf(stderr, "gang of %s (%llu bytes, %u pages sent) at %s with flash timing\n",
                 result.image.label.c_str(), static_cast<unsigned long long>(result.image.fileBytes),
                 result.image.pagesSent, Rate(k400kHz).c_str());
    const GangSetup setup{tervane, gangProgram, result.image.path, dir.File("iflash.bin"), dir.Path(), kGangBoardKeys};
    result.throughGang = !gangProgram.empty();
    result.loadBefore = LoadAverages();
    std::fprintf(stderr, "  one board alone\n");
    // The baseline for every ratio. It is measured apart from the gang of one in kGangSizes, so
    // the first row's ratio need not be exactly 1.
    result.alone = RunAlone(setup);
    if (result.alone.failed != 0) Die("one board alone: " + result.alone.failure);
    for (const int boards : kGangSizes)
        result.gangs.push_back(MustRunGang(setup, boards, std::to_string(boards) + " boards at once"));
    result.loadAfter = LoadAverages();
    return result;
}

// gang/one shows what running together costs: 11 s for the gang against 10 s alone prints as
// 1.100. The column for one board repeats the same baseline in each row.
void PrintGang(const GangResult& gang) {
    std::printf("\nGang: %s image at %s with flash timing, each board updated by its own `tervane -c` on its own\n"
                "simulated board, all started at once %s.\n\n",
                gang.image.label.c_str(), Rate(k400kHz).c_str(),
                gang.throughGang ? "by `tervane-gang`" : "by the benchmark (as `tervane-gang` does)");
    std::vector<std::vector<std::string>> rows = {{"boards", "wall s", "one board s", "gang/one", "CPU s per board"}};
    for (const GangMeasure& measure : gang.gangs)
        rows.push_back({std::to_string(measure.boards), Fixed(measure.wallSeconds, 2),
                        Fixed(gang.alone.wallSeconds, 2), Fixed(measure.wallSeconds / gang.alone.wallSeconds, 3),
                        Fixed(measure.cpuSecondsPerBoard, 2)});
    PrintRows(rows, 0);
    std::printf("\nwall: from the first start to the last end; one board: a board alone, measured first in the same\n"
                "run (its CPU: %.2f s). CPU: user and system time of the runs, per board. Host: %ld processors,\n"
                "load averages %s before and %s after.\n",
                gang.alone.cpuSecondsPerBoard, sysconf(_SC_NPROCESSORS_ONLN), gang.loadBefore.c_str(),
                gang.loadAfter.c_str());
}

// Gangs with no mark of their own, such as 4 or 16 boards, appear in the table but not here.
void PrintGangMarks(const GangResult& gang) {
    for (const GangMark& mark : kGangMarks) {
        for (const GangMeasure& measure : gang.gangs) {
            if (measure.boards != mark.boards) continue;
            const double ratio = measure.wallSeconds / gang.alone.wallSeconds;
            std::printf("- %d boards at once within %.2f times one board's time: %.3f: %s\n", measure.boards,
                        mark.ratio, ratio, Verdict(ratio <= mark.ratio));
        }
    }
}

}  // namespace
}  // namespace tervane::bench

// Reads the options, writes the bootloader file the runs share, makes every measurement and then
// prints. As printing comes last, a run that dies leaves no partial tables on stdout. The order of
// work is images, host rows, gang and idle station; --gang and --host cut it down to their own
// part, and --station returns before any of the others.
int main(int argc, char** argv) {
    using namespace tervane::bench;
    bool quick = false;
    bool gangOnly = false;
    bool hostOnly = false;
    bool stationOnly = false;
    bool direct = false;
    // Both paths are macros set by the build. The options below can replace them.
    std::string tervane = TERVANE_BINARY;
    std::string gangProgram = TERVANE_GANG_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--gang") {
            gangOnly = true;
        } else if (arg == "--host") {
            hostOnly = true;
        } else if (arg == "--station") {
            stationOnly = true;
        } else if (arg == "--direct") {
            // Affects the gang row and nothing else; the idle station still uses gangProgram.
            direct = true;
        } else if (arg == "--tervane-gang" && i + 1 < argc) {
            gangProgram = argv[++i];
        } else if (arg == "--tervane" && i + 1 < argc) {
            tervane = argv[++i];
        } else {
            // Also reached when --tervane or --tervane-gang is the last argument and has no path
            // after it. Help that was asked for goes to stdout with status 0, a wrong option to
            // stderr with status 2.
            std::fputs(kUsage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }

    // Static, so that it is removed also when a failed run ends the program.
    static TempDir dir;
    if (!dir.Made()) Die("cannot make a temporary directory");
    const std::vector<std::uint8_t> bootloader =
        tervane::sim::MakeBootloaderFile(tervane::sim::kDefaultBootloaderBodyBytes);
    {
        // The inner scope closes the stream, and so flushes the file, before any run reads it.
        std::ofstream out(dir.File("iflash.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bootloader.data()), static_cast<std::streamsize>(bootloader.size()));
        if (!out) Die("cannot write the bootloader file");
    }

    // Shared by --station and the full run. The image has a file name of its own, so it does not
    // overwrite those of the other measurements.
    const auto idleStation = [&] {
        BenchImage image;
        std::string error;
        if (!WriteBenchImage(dir.File("station.sfs"), kQuickSizes[0], false, &image, &error)) Die(error);
        std::fprintf(stderr, "a station of 16 empty slots\n");
        return MeasureIdleStation({gangProgram, image.path, dir.File("iflash.bin"), dir.Path()});
    };
    if (stationOnly) {
        const StationIdleMeasure idle = idleStation();
        PrintStationIdle(idle);
        std::printf("\nMarks:\n");
        PrintStationIdleMark(idle);
        return 0;
    }

    std::vector<ImageResult> results;
    // Empty for --gang and --host, which skips the loop below and, through the empty results, the
    // image table and its marks. The span points into arrays of static storage, so it stays valid.
    const std::span<const std::uint32_t> sizes = gangOnly || hostOnly ? std::span<const std::uint32_t>()
                                                 : quick  ? std::span<const std::uint32_t>(kQuickSizes)
                                                          : kFullSizes;
    for (const std::uint32_t size : sizes) {
        // Dense must come first: PrintMarks takes the results in pairs in this order.
        for (const bool sparse : {false, true}) {
            BenchImage image;
            std::string error;
            // Each image overwrites the last under the same name, so it has to be measured before
            // the next one is written.
            if (!WriteBenchImage(dir.File("fw.sfs"), size, sparse, &image, &error)) Die(error);
            std::fprintf(stderr, "%s (%llu bytes, %u pages sent)\n", image.label.c_str(),
                         static_cast<unsigned long long>(image.fileBytes), image.pagesSent);
            results.push_back(MeasureImage(dir, image, bootloader.size(), tervane));
        }
    }
    std::optional<HostResult> host;
    if (!gangOnly) host = MeasureHost(dir, tervane);
    std::optional<GangResult> gang;
    if (!hostOnly) gang = MeasureGang(dir, tervane, direct ? std::string() : gangProgram);
    // The station is measured here, in the initializer, once the gang has finished, so the two do
    // not compete for the processors.
    const std::optional<StationIdleMeasure> idle =
        gangOnly || hostOnly ? std::nullopt : std::optional<StationIdleMeasure>(idleStation());
    if (!results.empty()) PrintTable(results);
    if (host) PrintHost(*host);
    if (gang) PrintGang(*gang);
    if (idle) PrintStationIdle(*idle);
    std::printf("\nMarks:\n");
    if (!results.empty()) PrintMarks(results);
    if (host) PrintHostMarks(*host);
    if (gang) PrintGangMarks(*gang);
    if (idle) PrintStationIdleMark(*idle);
    // Missed marks are printed but do not change the status, so 0 means that the measurements were
    // completed. A script that needs the verdicts has to read the lines under "Marks:".
    return 0;
}
