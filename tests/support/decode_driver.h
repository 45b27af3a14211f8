// A hostile file driven through every entry point a host can reach, the way a careful host
// drives it, checking what a host can see of the contract on the way: statuses, the error slot,
// the size protocol of the option queries, the image-description record and the DIB header
// block, rows that agree however they are requested, requests that fail alike however the same
// rows are asked for (damaged image data fails a request with status 3; once failed, every
// later request for rows fails until a restart), and every file handle closed at the end.
// Shared by the fuzz target, the corrupt-input test and the replay of inputs that once failed.
//
// The host's buffers are allocated at exactly the size it announces, so a sanitizer catches any
// write outside them. What the host allocates is its own choice and is capped (a header may
// claim any size); what the plug-in allocates is the plug-in's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// The host's choices, drawn from a few control bytes so that a fuzzer varies them with the file.
struct DrivePlan {
    std::uint32_t prefix = 0;       // junk bytes before the PNG stream (the startOffset)
    bool signedSeeks = false;       // relative seeks take a signed distance, as on Windows
    std::uint32_t readCap = 0;      // each read delivers at most this many bytes (0: no cap)
    bool failReopen = false;        // the first reopen after KXDLclose_keep fails
    bool readEarly = false;         // a request before KXDLbuildDIBhead and KXDLopen
    bool queryBetween = false;      // options read between two bands
    bool dibTwice = false;          // KXDLbuildDIBhead again before the last, odd request
    std::uint8_t bands = 0;         // band sizes of the banded read
    std::int8_t strideDelta = 0;    // the odd request's stride: the DIB row size plus this
    std::uint8_t splitRow = 0;      // where the file is released, and where set_row jumps to
    std::uint32_t sourceOffset = 0; // of the odd request (0 to 31)
    // A host that lies (see MemHost): reads answering more than asked or -1, seeks answering 0
    // or a wrong position; every lieEvery-th call lies. Rows are then not compared, since any
    // read may have failed in one run and not in another.
    std::uint8_t readLie = 0; // 0 none, 1 a larger count, 2 (uint32_t)-1
    std::uint8_t seekLie = 0; // 0 none, 1 answers 0, 2 answers a wrong position
    std::uint32_t lieEvery = 1;
    bool forgeHandles = false; // the image's handle +-1 to 6, and once freed, are refused
};

// Control bytes at the start of a fuzz input; the file follows.
constexpr std::size_t kPlanBytes = 8;
DrivePlan plan_from_bytes(const std::uint8_t *bytes, std::size_t size); // missing bytes are 0
std::vector<std::uint8_t> plan_to_bytes(const DrivePlan &plan);

// Drives `png` (stored behind plan.prefix junk bytes) as the plan says. "" when the host saw
// nothing wrong, else a description of the first broken promise.
std::string drive_file(const std::vector<std::uint8_t> &png, const DrivePlan &plan);

// A fuzz input: kPlanBytes of plan, then the file.
std::string drive_input(const std::uint8_t *data, std::size_t size);

} // namespace kxtest
