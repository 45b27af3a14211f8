// One file read twice through the plug-in's entry points, on one thread and on several, by
// the same host through the same plan of calls: bands of rows, KXDLset_row forward and back,
// KXDLclose_keep and a reopen, options read between bands, reads that fail at a place in the
// file or deliver a few bytes at a time. Everything the host can see must be the same: every
// status, the error slot after every call, every byte of every buffer, and, once the data is
// damaged, why. No thread of the plug-in may run once a call has returned. Shared by the
// thread tests, the fuzz target and the replay of its regressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rows/parallel_source.h"

namespace kxtest {

struct PlanStep {
    enum Kind : std::uint8_t {
        Read,   // KXDLread_rows for `value` rows, into a buffer of the DIB's stride
        SetRow, // KXDLset_row(value)
        Reopen, // KXDLclose_keep and KXDLopen
        Query,  // every option listed and read: they seek the file and put it back
    };
    Kind kind;
    std::uint32_t value;
};

// The host's faults, set once the image is open.
struct HostFaults {
    std::uint32_t readCap = 0;          // each read delivers at most this many bytes
    std::uint32_t failAt = 0xFFFFFFFFu; // reads stop short of this file position...
    int failTimes = -1;                 // ...this many times (-1: always)
};

struct VerdictRun {
    std::vector<std::string> calls; // each call: its name, status and the error slot
    std::vector<std::vector<std::uint8_t>> buffers; // each request's buffer
    std::string damage;                             // why the data is damaged, as the decoder says
    bool reasonsComparable = true;                  // both runs' inflaters word damage alike
    unsigned threadsStarted = 0;
    std::string outlived; // the first call after which a thread of the plug-in still ran
};

// Runs `plan` over `png` with the threads `choice` allows (set on the image once its decoder
// exists), the faults set after the first open.
VerdictRun run_plan(const std::vector<std::uint8_t> &png, const std::vector<PlanStep> &plan,
                    const HostFaults &faults, const kx::ThreadChoice &choice);

// "" when the runs agree; else where they first differ.
std::string compare_runs(const VerdictRun &one, const VerdictRun &several);

// One thread against `threads` threads on every stream, whatever the image's size, with
// pieces of at most `regionLimit` bytes of input: "" when they agree, else the difference (a
// thread that outlived a call included). `threadsStarted` gets how many the second run started.
std::string same_verdicts(const std::vector<std::uint8_t> &png, const std::vector<PlanStep> &plan,
                          const HostFaults &faults, unsigned threads, std::size_t regionLimit,
                          unsigned *threadsStarted = nullptr);

// A random plan of calls for an image of `height` rows: bands of every size, jumps, restarts,
// reopens and option reads, ending with a request for the rest of the rows.
std::vector<PlanStep> random_plan(std::uint32_t height, std::uint64_t seed);

// The fuzz target's case: control bytes choose the image, how its data is damaged, the host's
// faults, the thread count, the piece size and the plan; the rest is the pixels' seed or the
// image data itself. "" when one thread and several agree.
std::string run_threads_fuzz_case(const std::uint8_t *data, std::size_t size);
// The n-th seed of the fuzz target: control bytes that vary with n, and pixels' seed bytes or,
// for every other seed, the whole image data of the image the control bytes describe.
std::vector<std::uint8_t> threads_fuzz_seed(unsigned n);

} // namespace kxtest
