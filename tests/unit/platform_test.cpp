// The POSIX platform layer: handles that reliably refuse to lock, the error slot, the string
// table and the pointer tests.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kx::platform {
namespace {

constexpr unsigned kZeroMoveable = MEM_MOVEABLE | MEM_ZEROINIT;

TEST(MovableMemory, ZeroFilledBlocksLockAndAreFoundFromTheirAddress) {
    MemHandle block = mem_alloc(kZeroMoveable, 1000);
    ASSERT_NE(block, nullptr);
    auto *p = static_cast<unsigned char *>(mem_lock(block));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 0x5A, 1000);
    EXPECT_EQ(mem_lock(block), p);
    EXPECT_EQ(mem_handle_of(p), block);
    mem_unlock(block);
    mem_free(block);
}

TEST(MovableMemory, NullFreedAndNeverIssuedHandlesDoNotLock) {
    EXPECT_EQ(mem_lock(nullptr), nullptr);
    MemHandle block = mem_alloc(kZeroMoveable, 16);
    ASSERT_NE(mem_lock(block), nullptr);
    mem_free(block);
    EXPECT_EQ(mem_lock(block), nullptr);
    mem_free(block); // a second free is refused quietly

    // The slot is reused by the next block, under a handle of its own.
    MemHandle next = mem_alloc(kZeroMoveable, 16);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, block);
    EXPECT_EQ(mem_lock(block), nullptr);
    EXPECT_NE(mem_lock(next), nullptr);

    auto value = reinterpret_cast<std::uintptr_t>(next);
    for (std::uintptr_t invented : {value + 1, value ^ (std::uintptr_t{2} << 32), value + 1000000,
                                    std::uintptr_t{0xFFFFFFFF}, ~std::uintptr_t{0}}) {
        EXPECT_EQ(mem_lock(reinterpret_cast<MemHandle>(invented)), nullptr) << invented;
    }
    int local = 0;
    EXPECT_EQ(mem_lock(&local), nullptr);
    mem_free(next);
}

// What the plug-in tells its image records from its other blocks by, before it reads a byte:
// mem_size alone, and with the lock in mem_lock_sized.
TEST(MovableMemory, ABlockKnowsItsSizeUntilFreed) {
    auto locked_size = [](MemHandle block, void **at = nullptr) {
        std::size_t bytes = 12345;
        void *p = mem_lock_sized(block, bytes);
        if (at)
            *at = p;
        if (p)
            mem_unlock(block);
        return p ? bytes : (bytes == 0 ? 0 : ~std::size_t{0});
    };
    for (std::size_t bytes : {std::size_t{1}, std::size_t{1184}, std::size_t{65536}}) {
        MemHandle block = mem_alloc(MEM_MOVEABLE, bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mem_size(block), bytes);
        void *at = nullptr;
        EXPECT_EQ(locked_size(block, &at), bytes);
        EXPECT_EQ(at, mem_lock(block));
        mem_unlock(block);
        mem_free(block);
        EXPECT_EQ(mem_size(block), 0u);
        EXPECT_EQ(locked_size(block, &at), 0u);
        EXPECT_EQ(at, nullptr);
    }
    for (MemHandle bad :
         {MemHandle{nullptr}, reinterpret_cast<MemHandle>(std::uintptr_t{0x100000001})}) {
        EXPECT_EQ(mem_size(bad), 0u);
        EXPECT_EQ(locked_size(bad), 0u);
    }
}

TEST(MovableMemory, BlocksFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                MemHandle block = mem_alloc(kZeroMoveable, 64);
                auto *p = static_cast<unsigned char *>(mem_lock(block));
                ASSERT_NE(p, nullptr);
                p[0] = static_cast<unsigned char>(t);
                ASSERT_EQ(mem_handle_of(p), block);
                mem_free(block);
                ASSERT_EQ(mem_lock(block), nullptr);
            }
        });
    for (auto &thread : threads)
        thread.join();
}

TEST(ErrorSlot, PerThreadAndZeroOnNewThreads) {
    ASSERT_TRUE(error_slot_set(7));
    std::uintptr_t seen = 99;
    std::thread([&] {
        seen = error_slot_get();
        error_slot_set(3);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(error_slot_get(), 7u);
}

TEST(StringTable, MessagesAndFileTypeText) {
    char buffer[64];
    EXPECT_EQ(load_string(1, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Cannot open file.");
    load_string(9, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Error - unable to read a portion of an interlaced PNG file.");
    load_string(1000, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "PNG Images~*.png~");
    EXPECT_EQ(load_string(0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(load_string(1, buffer, 10), 9);
    EXPECT_STREQ(buffer, "Cannot op");
}

TEST(PointerTests, ReportUnmappedAndReadOnlyPages) {
    const long page = sysconf(_SC_PAGESIZE);
    auto *map = static_cast<char *>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    char *writable = map, *readOnly = map + page, *unmapped = map + 2 * page;
    std::memset(map, 'a', 2 * page);
    readOnly[page - 1] = '\0';
    ASSERT_EQ(mprotect(readOnly, page, PROT_READ), 0);
    ASSERT_EQ(munmap(unmapped, page), 0);

    EXPECT_FALSE(is_bad_write(writable, page));
    EXPECT_FALSE(is_bad_read(writable, 2 * page));
    EXPECT_TRUE(is_bad_write(readOnly, 1));
    EXPECT_TRUE(is_bad_write(writable + page - 8, 16)); // crosses into the read-only page
    EXPECT_FALSE(is_bad_read(readOnly, page));
    EXPECT_TRUE(is_bad_read(readOnly, page + 1)); // runs into the unmapped page
    EXPECT_TRUE(is_bad_read(unmapped, 1));
    EXPECT_TRUE(is_bad_read(nullptr, 1));
    EXPECT_FALSE(is_bad_read(nullptr, 0));
    EXPECT_FALSE(is_bad_write(unmapped, 0));
    EXPECT_TRUE(is_bad_write(reinterpret_cast<void *>(~std::uintptr_t{0} - 4), 16)); // wraps

    // The probe writes bytes back unchanged.
    EXPECT_EQ(writable[0], 'a');
    EXPECT_EQ(writable[page - 1], 'a');

    EXPECT_FALSE(is_bad_string(writable + 100, 0x0FFFFFFF)); // its zero is in the next page
    EXPECT_FALSE(is_bad_string(writable, 10));               // no zero within the limit
    munmap(map, 2 * page);

    // A text without its zero that runs into an unmapped page is unreadable.
    auto *text = static_cast<char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(text, MAP_FAILED);
    std::memset(text, 'b', page);
    ASSERT_EQ(munmap(text + page, page), 0);
    EXPECT_TRUE(is_bad_string(text, 0x0FFFFFFF));
    EXPECT_FALSE(is_bad_string(text, page)); // the limit stops before the unmapped page
    text[page - 1] = '\0';
    EXPECT_FALSE(is_bad_string(text, 0x0FFFFFFF));
    munmap(text, page);
}

// The probes settle the caller's stack and the library's own read-only data without the
// kernel; the answers stay what the kernel would give.
TEST(PointerTests, StackAndOwnDataKeepTheirAnswers) {
    char onStack[256];
    std::memset(onStack, 'c', sizeof onStack);
    EXPECT_FALSE(is_bad_read(onStack, sizeof onStack));
    EXPECT_FALSE(is_bad_write(onStack, sizeof onStack));
    EXPECT_EQ(onStack[255], 'c');
    static const char kConstant[] = "read-only data of this program";
    EXPECT_FALSE(is_bad_read(kConstant, sizeof kConstant));
    EXPECT_FALSE(is_bad_string(kConstant, 0x0FFFFFFF));
    EXPECT_TRUE(is_bad_write(const_cast<char *>(kConstant), 1));
}

} // namespace
} // namespace kx::platform
