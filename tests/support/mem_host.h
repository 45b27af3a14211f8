// An in-memory host: one file held as bytes, reached by the plug-in through a HostIoTable, with
// counters of what the plug-in did and failures a test can inject.
//
// The callbacks carry no user data, so both ends are self-describing: a HostFile points to a
// per-open record that names its host, and the file name encodes the host's id. Live hosts and
// handles sit in a process-wide registry, so a stale or invented handle is noticed (counted in
// misuse()) instead of being dereferenced. Hosts are independent: different threads may drive
// different hosts at the same time; one host must not be driven by two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxpng.h"

namespace kxtest {

class MemHost {
public:
    explicit MemHost(std::vector<uint8_t> bytes);
    ~MemHost(); // closes any handle still open
    MemHost(const MemHost &) = delete;
    MemHost &operator=(const MemHost &) = delete;

    // The table whose callbacks act on this host's files (one static table serves every host).
    const HostIoTable *io() const;
    // What to pass as fileName to KXDLinit_image; io->open finds this host by it.
    const char *file_name() const;
    // The host opens the file itself before init; counted in open_handles(), not in opens().
    HostFile open_file();

    // Counters of the plug-in's calls.
    int opens() const;          // successful io->open calls
    int open_attempts() const;  // every io->open call, failed ones included
    int closes() const;         // io->close calls on this host's handles
    int open_handles() const;   // handles currently open (open_file and io->open alike)
    int reads() const;          // io->read calls
    int seeks() const;          // io->seek calls, failed ones included
    int64_t bytes_read() const; // bytes delivered by io->read in total
    // Calls that broke the table's contract: a closed or unknown handle, a null buffer or
    // handle slot, a file name that is not this host's, mode other than 0, an unknown origin.
    int misuse() const;
    uint32_t position(HostFile f) const; // KX_SEEK_FAILED for a handle that is not open here
    bool is_open(HostFile f) const;

    // Injected failures.
    void fail_opens(int n);               // the next n io->open calls fail (0, *file stays 0)
    void fail_seeks(int after = 0);       // every seek after `after` more successful ones fails;
                                          // -1 turns it off
    void short_reads(uint32_t max);       // each read delivers at most max bytes (0 = off)
    void fail_reads_after(int64_t bytes); // reads deliver nothing once this many bytes were
                                          // read in total (-1 = off)
    // A read that reaches `position` stops short of it, `times` times (-1: always): a failing
    // read of the file at one place, whatever was read before and in whatever order.
    void fail_reads_at(uint32_t position, int times = -1);
    // Relative seeks take their distance as a signed 32-bit number (as SetFilePointer's
    // LONG does) instead of an unsigned one; off by default.
    void signed_relative_seeks(bool on);

    // Hosts that answer what a careful host would not. A read lies when it starts at a
    // position in [from, to) and is the every-th such read: it answers a count larger than it
    // was asked for (delivering what it has), or (uint32_t)-1 having filled the buffer with
    // 0xEE bytes, none of them the file's, as the classic Windows file calls report failure. A seek
    // lies when it is the every-th seek that succeeds: it moves as asked but answers 0 (as fseek does
    // on success), or a position that is not the file's (alternately 8 before it and 4096 after it).
    enum class ReadLie { None, LargerCount, MinusOne };
    enum class SeekLie { None, Zero, Wrong };
    void lie_on_reads(ReadLie how, uint32_t every = 1, uint32_t from = 0,
                      uint32_t to = KX_SEEK_FAILED);
    void lie_on_seeks(SeekLie how, uint32_t every = 1);
    int lies() const; // answers that lied so far

    std::vector<uint8_t> &bytes(); // the file's content (mutable, for tests that damage it)

    struct State; // internal; public only so the callbacks can name it

private:
    std::unique_ptr<State> state_;
};

// The bytes of a file that holds `prefix` junk bytes (0xA5) and then the PNG stream.
std::vector<uint8_t> with_prefix(const std::vector<uint8_t> &png, size_t prefix);

} // namespace kxtest
