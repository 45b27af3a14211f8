// The in-memory host behaves as a file does, so plug-in tests can trust what it reports.
#include "support/mem_host.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace kxtest {
namespace {

// Drives an in-memory file through the host's table of open, read, seek and close calls, and
// checks the results against the position and counters the host keeps. Data from the counting
// helper holds each byte's own offset (modulo 256), so a byte read shows where it came from.
// Within a test the steps build on one another: position, call counts and byte totals carry over,
// so a call added or moved changes the numbers expected after it. The last test gives each thread
// hosts of its own.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

// Opens through the table, as a plug-in would, so the open is counted; host.open_file() is not. A
// failure here does not stop the test, so the caller may get null back.
HostFile reopen(MemHost &host) {
    HostFile f = nullptr;
    EXPECT_EQ(host.io()->open(host.file_name(), 0, &f), 1);
    return f;
}

TEST(MemHost, SeekReadAndTellMoveLikeAFile) {
    MemHost host(counting_bytes(10));
    const HostIoTable *io = host.io();
    HostFile f = host.open_file();
    uint8_t buf[8] = {};

    EXPECT_EQ(io->read(f, buf, 4), 4u);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(io->seek(f, 0, KX_SEEK_CUR), 4u) << "(0, current) tells without moving";
    EXPECT_EQ(io->seek(f, 3, KX_SEEK_CUR), 7u);
    EXPECT_EQ(io->read(f, buf, 8), 3u) << "a read at the end comes up short";
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(io->read(f, buf, 8), 0u);

    EXPECT_EQ(io->seek(f, 2, KX_SEEK_SET), 2u);
    EXPECT_EQ(host.position(f), 2u);
    EXPECT_EQ(io->seek(f, 100, KX_SEEK_SET), 100u) << "past the end is a position, as lseek";
    EXPECT_EQ(io->read(f, buf, 1), 0u);
    EXPECT_EQ(io->seek(f, 0xFFFFFFFFu, KX_SEEK_SET), KX_SEEK_FAILED);
    // From position 100 a 32-bit sum would wrap to 84, which looks like a valid position, so the
    // host must refuse instead.
    EXPECT_EQ(io->seek(f, 0xFFFFFFF0u, KX_SEEK_CUR), KX_SEEK_FAILED)
        << "unsigned distances do not wrap round";
    EXPECT_EQ(host.position(f), 100u) << "a failed seek does not move";

    host.signed_relative_seeks(true);
    // The same 32-bit argument is now read as negative: 100 - 4 = 96. The next seek would reach 96
    // - 97 = -1, before the start, and fails.
    EXPECT_EQ(io->seek(f, static_cast<uint32_t>(-4), KX_SEEK_CUR), 96u);
    EXPECT_EQ(io->seek(f, static_cast<uint32_t>(-97), KX_SEEK_CUR), KX_SEEK_FAILED);
    EXPECT_EQ(io->seek(f, 0, 2), KX_SEEK_FAILED) << "only the two documented origins";
    // Only the unknown origin counts as misuse; the out-of-range seeks above fail without being
    // counted here.
    EXPECT_EQ(host.misuse(), 1);

    EXPECT_EQ(host.reads(), 4);
    // Failed seeks and tells are counted too, while host.position() is not.
    EXPECT_EQ(host.seeks(), 9);
    EXPECT_EQ(host.bytes_read(), 7);
}

TEST(MemHost, CountsOpensClosesAndHandles) {
    auto host = std::make_unique<MemHost>(counting_bytes(4));
    const HostIoTable *io = host->io();
    HostFile first = host->open_file();
    EXPECT_EQ(host->open_handles(), 1);
    EXPECT_EQ(host->opens(), 0) << "the host's own open is not the plug-in's";

    io->close(first);
    EXPECT_FALSE(host->is_open(first));
    HostFile second = reopen(*host);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(host->position(second), 0u) << "a reopened file starts at 0";
    EXPECT_EQ(host->opens(), 1);
    EXPECT_EQ(host->closes(), 1);
    EXPECT_EQ(host->open_handles(), 1);

    uint8_t b;
    EXPECT_EQ(io->read(first, &b, 1), 0u) << "a closed handle reads nothing";
    EXPECT_EQ(io->seek(first, 0, KX_SEEK_CUR), KX_SEEK_FAILED);
    io->close(first);
    EXPECT_EQ(host->closes(), 1) << "closing twice is misuse, not a close";
    // The read, the seek and the second close on the closed handle, one each.
    EXPECT_EQ(host->misuse(), 3);

    MemHost other(counting_bytes(4));
    EXPECT_FALSE(other.is_open(second)) << "handles belong to their host";
    HostFile none = nullptr;
    EXPECT_EQ(io->open("not-a-host", 0, &none), 0);
    EXPECT_EQ(none, nullptr);

    // The table pointer is used after its host is gone, so the table must outlive the host.
    host.reset(); // a live handle of a destroyed host is no longer anyone's
    EXPECT_EQ(io->read(second, &b, 1), 0u);
}

TEST(MemHost, InjectedFailures) {
    MemHost host(counting_bytes(100));
    const HostIoTable *io = host.io();

    host.fail_opens(2);
    HostFile f = nullptr;
    EXPECT_EQ(io->open(host.file_name(), 0, &f), 0);
    EXPECT_EQ(io->open(host.file_name(), 0, &f), 0);
    EXPECT_EQ(f, nullptr) << "a failed open leaves the slot alone";
    f = reopen(host);
    EXPECT_EQ(host.open_attempts(), 3);
    EXPECT_EQ(host.opens(), 1);

    // The argument is how many more seeks succeed, whereas fail_opens takes how many opens fail.
    host.fail_seeks(2);
    EXPECT_EQ(io->seek(f, 5, KX_SEEK_SET), 5u);
    EXPECT_EQ(io->seek(f, 0, KX_SEEK_CUR), 5u);
    EXPECT_EQ(io->seek(f, 7, KX_SEEK_SET), KX_SEEK_FAILED);
    EXPECT_EQ(io->seek(f, 0, KX_SEEK_CUR), KX_SEEK_FAILED) << "and every one after";
    host.fail_seeks(-1);
    EXPECT_EQ(io->seek(f, 0, KX_SEEK_SET), 0u);

    uint8_t buf[64];
    host.short_reads(3);
    EXPECT_EQ(io->read(f, buf, 64), 3u);
    host.short_reads(0);
    host.fail_reads_after(10);
    // Three bytes were read under short_reads, so a budget of 10 leaves 7, offsets 3 to 9.
    EXPECT_EQ(io->read(f, buf, 64), 7u) << "the budget counts the bytes read before it was set";
    EXPECT_EQ(buf[6], 9);
    EXPECT_EQ(io->read(f, buf, 64), 0u);
    host.fail_reads_after(-1);
    // Starts at offset 10 and ends at 74, which is why byte 74 is the one damaged next.
    EXPECT_EQ(io->read(f, buf, 64), 64u);

    host.bytes()[74] = 0xEE; // damage is visible to the next read
    EXPECT_EQ(io->read(f, buf, 1), 1u);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST(MemHost, HostsOnDifferentThreadsDoNotMeet) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so no element moves while they run; each thread adds only to
    // its own, and the sums are read after the joins.
    std::vector<int64_t> totals(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &totals] {
            for (int round = 0; round < 50; ++round) {
                MemHost host(std::vector<uint8_t>(1000, static_cast<uint8_t>(t)));
                HostFile f = reopen(host);
                uint8_t buf[100];
                // 1000 bytes in blocks of 100 give ten full reads a round, each adding t; thread 3
                // ends at 50 * 10 * 3 = 1500.
                while (host.io()->read(f, buf, sizeof buf) > 0)
                    totals[t] += buf[99];
                host.io()->close(f);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(totals[t], 50 * 10 * t);
}

} // namespace
} // namespace kxtest
