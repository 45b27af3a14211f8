// POSIX face of the platform layer: our own movable-memory handles, error slot, string table
// and pointer tests, with the behaviour the plug-in relies on from the Windows kernel.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <link.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kx::platform {
namespace {

// ---- Handle table -------------------------------------------------------------------------
// A handle is (generation << 32) | (slot index + 1). A slot's generation is odd while its block
// is live and even once freed, so a freed handle, or one whose generation was never issued,
// fails to lock. Slot chunks are never released while the library is loaded, so decoding a
// stale or invented handle reads only table memory.
constexpr unsigned kChunkBits = 12;
constexpr std::uint32_t kChunkSlots = 1u << kChunkBits;
constexpr std::uint32_t kMaxChunks = 4096; // 16M live blocks
constexpr std::size_t kBlockHeader = 16;   // the block's own handle and size, before its bytes
constexpr std::size_t kSizeAt = 8;         // where the header keeps the size

struct Slot {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<unsigned char *> base{nullptr}; // header + bytes
    std::uint32_t nextFree = 0;                 // free-list link (index + 1), 0 ends the list
};

// Freed slots wait on one of several lists, each with its own lock, and a thread takes and
// returns slots on the list it was dealt: images decoded on many threads at once would
// otherwise queue on one lock for every block they allocate and free.
constexpr unsigned kShards = 16;

struct alignas(64) Shard {
    std::mutex mutex;           // guards freeHead and the nextFree links of its list
    std::uint32_t freeHead = 0; // index + 1 of the first free slot
};

struct HandleTable {
    std::atomic<Slot *> chunks[kMaxChunks] = {};
    std::atomic<std::uint32_t> slotCount{0}; // slots ever handed out
    Shard shards[kShards];
    std::mutex growth; // guards handing out new slots and chunks

    // Runs as the library unloads, when no handle can be used any more.
    ~HandleTable() {
        for (auto &chunk : chunks)
            delete[] chunk.load(std::memory_order_relaxed);
    }
};

// Made before any code runs (no guard on each use) and lives until unload: stale handles never
// see freed chunks.
constinit HandleTable g_handles;

HandleTable &table() { return g_handles; }

Shard &my_shard() {
    static std::atomic<unsigned> dealt{0};
    thread_local const unsigned mine = dealt.fetch_add(1, std::memory_order_relaxed) % kShards;
    return table().shards[mine];
}

Slot *slot_at(std::uint32_t index) {
    HandleTable &t = table();
    if (index >= t.slotCount.load(std::memory_order_acquire))
        return nullptr;
    Slot *chunk = t.chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSlots - 1)] : nullptr;
}

std::uintptr_t encode(std::uint32_t index, std::uint32_t generation) {
    return (static_cast<std::uintptr_t>(generation) << 32) | (index + 1u);
}

// The live slot a handle names, or null.
Slot *live_slot(MemHandle block) {
    const auto value = reinterpret_cast<std::uintptr_t>(block);
    const auto index1 = static_cast<std::uint32_t>(value);
    const auto generation = static_cast<std::uint32_t>(value >> 32);
    if (index1 == 0 || (generation & 1u) == 0)
        return nullptr;
    Slot *slot = slot_at(index1 - 1);
    if (!slot || slot->generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    return slot;
}

// A slot no one else holds: a freed one from this thread's list, or a new one.
bool take_slot(std::uint32_t &index) {
    HandleTable &t = table();
    Shard &shard = my_shard();
    {
        std::lock_guard<std::mutex> guard(shard.mutex);
        if (shard.freeHead != 0) {
            index = shard.freeHead - 1;
            shard.freeHead = slot_at(index)->nextFree;
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(t.growth);
    const std::uint32_t count = t.slotCount.load(std::memory_order_relaxed);
    if ((count >> kChunkBits) >= kMaxChunks)
        return false;
    if ((count & (kChunkSlots - 1)) == 0) {
        Slot *chunk = new (std::nothrow) Slot[kChunkSlots];
        if (!chunk)
            return false;
        t.chunks[count >> kChunkBits].store(chunk, std::memory_order_release);
    }
    index = count;
    t.slotCount.store(count + 1, std::memory_order_release);
    return true;
}

void give_back_slot(Slot *slot, std::uint32_t index) {
    Shard &shard = my_shard();
    std::lock_guard<std::mutex> guard(shard.mutex);
    slot->nextFree = shard.freeHead;
    shard.freeHead = index + 1;
}

// ---- Pointer tests ------------------------------------------------------------------------
std::size_t g_pageSize = 4096;
// The probes name this process by its id. Asking the kernel each time doubled their cost, so
// the id is kept, and renewed in the child of every fork, whose id differs.
std::atomic<pid_t> g_self{0};

void remember_self() { g_self.store(getpid(), std::memory_order_relaxed); }

// Either touch one byte of every page of [p, p + bytes) through the kernel, which reports a
// fault as an error instead of a signal, or, where that is refused, look the range up in the
// process's memory map.
enum class Access { Read, Write };

bool range_ok_by_map(std::uintptr_t first, std::uintptr_t last, Access access) {
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    std::uintptr_t covered = first;
    char line[512];
    while (covered <= last && std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3)
            continue;
        if (covered < lo || covered >= hi)
            continue;
        const bool allowed = access == Access::Read ? perms[0] == 'r' : perms[1] == 'w';
        if (!allowed)
            break;
        if (hi == 0 || hi - 1 >= last) {
            covered = last + 1;
            break;
        }
        covered = hi;
    }
    std::fclose(maps);
    return covered > last;
}

// Ranges known to be mapped without asking the kernel, each probe being a system call that
// costs a small image more than its pixels do. The stretch of the calling thread's stack from
// its stack pointer to its top is mapped for reading and writing while the thread runs on it;
// the readable segments of this library stay mapped while its code runs. Anything else goes
// to the kernel.
struct Span {
    std::uintptr_t lo = 0, hi = 0; // [lo, hi)
    bool holds(std::uintptr_t first, std::uintptr_t last) const { return first >= lo && last < hi; }
};

constexpr int kMaxOwnSegments = 8;
Span g_ownSegments[kMaxOwnSegments];
int g_ownSegmentCount = 0;

int note_own_segments(dl_phdr_info *info, std::size_t, void *self) {
    const auto at = reinterpret_cast<std::uintptr_t>(self);
    bool mine = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && at >= lo && at - lo < ph.p_memsz)
            mine = true;
    }
    if (!mine)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && g_ownSegmentCount < kMaxOwnSegments; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_R))
            g_ownSegments[g_ownSegmentCount++] = {info->dlpi_addr + ph.p_vaddr,
                                                  info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 1;
}

// This thread's stack, [lowest address, top); empty when it cannot be told.
const Span &thread_stack() {
    thread_local Span stack;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low)
                stack = {reinterpret_cast<std::uintptr_t>(low),
                         reinterpret_cast<std::uintptr_t>(low) + size};
            pthread_attr_destroy(&attr);
        }
    }
    return stack;
}

__attribute__((noinline)) bool known_mapped(std::uintptr_t first, std::uintptr_t last, Access access) {
    // This frame's address stands for the stack pointer: every caller's frame lies above it.
    const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const Span &stack = thread_stack();
    if (sp >= stack.lo && sp < stack.hi && first >= sp && last < stack.hi)
        return true; // on the stack this thread runs on, above its stack pointer
    if (access == Access::Read)
        for (int i = 0; i < g_ownSegmentCount; ++i)
            if (g_ownSegments[i].holds(first, last))
                return true;
    return false;
}

bool range_ok(const void *p, std::size_t bytes, Access access) {
    if (bytes == 0)
        return true;
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    if (first == 0 || bytes - 1 > UINTPTR_MAX - first)
        return false;
    const std::uintptr_t last = first + bytes - 1;
    if (known_mapped(first, last, access))
        return true;
    const pid_t self = g_self.load(std::memory_order_relaxed);

    constexpr std::size_t kBatch = 256;
    unsigned char probe[kBatch];
    iovec local[1] = {{probe, 0}};
    iovec remote[kBatch];

    const std::uintptr_t firstPage = first & ~(g_pageSize - 1);
    const std::uintptr_t pages = ((last & ~(g_pageSize - 1)) - firstPage) / g_pageSize + 1;
    for (std::uintptr_t done = 0; done < pages;) {
        const std::size_t n = pages - done < kBatch ? static_cast<std::size_t>(pages - done) : kBatch;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uintptr_t page = firstPage + (done + i) * g_pageSize;
            remote[i] = {reinterpret_cast<void *>(page < first ? first : page), 1};
        }
        local[0].iov_len = n;
        ssize_t got = process_vm_readv(self, local, 1, remote, n, 0);
        if (got < 0 && (errno == ENOSYS || errno == EPERM))
            return range_ok_by_map(first, last, access);
        if (got != static_cast<ssize_t>(n))
            return false;
        if (access == Access::Write) {
            // Write each probed byte back unchanged: the kernel refuses a page without write
            // access exactly as a store into it would fault.
            got = process_vm_writev(self, local, 1, remote, n, 0);
            if (got != static_cast<ssize_t>(n))
                return false;
        }
        done += n;
    }
    return true;
}

// ---- Error slot and strings ---------------------------------------------------------------
thread_local std::uintptr_t t_lastError = 0;

struct StringEntry {
    unsigned id;
    const char *text;
};
constexpr StringEntry kStrings[] = {
#include "string_table.inc"
};

__attribute__((constructor)) void library_load() {
    const long size = sysconf(_SC_PAGESIZE);
    if (size > 0)
        g_pageSize = static_cast<std::size_t>(size);
    remember_self();
    pthread_atfork(nullptr, nullptr, remember_self);
    dl_iterate_phdr(note_own_segments, reinterpret_cast<void *>(&library_load));
    t_lastError = 0;
}

} // namespace

MemHandle mem_alloc(unsigned flags, std::size_t bytes) {
    if (bytes > SIZE_MAX - kBlockHeader)
        return nullptr;
    const std::size_t total = kBlockHeader + bytes;
    auto *base = static_cast<unsigned char *>((flags & MEM_ZEROINIT) ? std::calloc(1, total)
                                                                     : std::malloc(total));
    if (!base)
        return nullptr;
    std::uint32_t index = 0;
    if (!take_slot(index)) {
        std::free(base);
        return nullptr;
    }
    // The slot is this call's alone until its generation turns odd and publishes the block.
    Slot *slot = slot_at(index);
    const std::uint32_t generation = slot->generation.load(std::memory_order_relaxed) + 1;
    const std::uintptr_t handle = encode(index, generation);
    std::memcpy(base, &handle, sizeof handle);
    std::memcpy(base + kSizeAt, &bytes, sizeof bytes);
    slot->base.store(base, std::memory_order_relaxed);
    slot->generation.store(generation, std::memory_order_release);
    return reinterpret_cast<MemHandle>(handle);
}

void *mem_lock(MemHandle block) {
    Slot *slot = live_slot(block);
    unsigned char *base = slot ? slot->base.load(std::memory_order_relaxed) : nullptr;
    return base ? base + kBlockHeader : nullptr;
}

void mem_unlock(MemHandle block) { (void)block; }

void mem_free(MemHandle block) {
    Slot *slot = live_slot(block);
    if (!slot)
        return;
    // Turning the generation even claims the block: of two calls freeing one handle at once,
    // one wins and the other finds the handle dead.
    auto generation = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block) >> 32);
    if (!slot->generation.compare_exchange_strong(generation, generation + 1,
                                                  std::memory_order_acq_rel))
        return;
    unsigned char *base = slot->base.exchange(nullptr, std::memory_order_relaxed);
    give_back_slot(slot, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)) - 1);
    std::free(base);
}

MemHandle mem_handle_of(const void *locked) {
    if (!locked)
        return nullptr;
    std::uintptr_t handle = 0;
    std::memcpy(&handle, static_cast<const unsigned char *>(locked) - kBlockHeader, sizeof handle);
    Slot *slot = live_slot(reinterpret_cast<MemHandle>(handle));
    if (!slot || slot->base.load(std::memory_order_relaxed) + kBlockHeader != locked)
        return nullptr;
    return reinterpret_cast<MemHandle>(handle);
}

std::size_t mem_size(MemHandle block) {
    Slot *slot = live_slot(block);
    const unsigned char *base = slot ? slot->base.load(std::memory_order_relaxed) : nullptr;
    std::size_t bytes = 0;
    if (base)
        std::memcpy(&bytes, base + kSizeAt, sizeof bytes);
    return bytes;
}

void *mem_lock_sized(MemHandle block, std::size_t &bytes) {
    Slot *slot = live_slot(block);
    unsigned char *base = slot ? slot->base.load(std::memory_order_relaxed) : nullptr;
    bytes = 0;
    if (!base)
        return nullptr;
    std::memcpy(&bytes, base + kSizeAt, sizeof bytes);
    return base + kBlockHeader;
}

void *alloc_host_block(std::size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

std::uintptr_t error_slot_get() { return t_lastError; }

bool error_slot_set(std::uintptr_t value) {
    t_lastError = value;
    return true;
}

int load_string(unsigned id, char *buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    const char *text = "";
    for (const StringEntry &entry : kStrings)
        if (entry.id == id)
            text = entry.text;
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(size - 1))
        n = static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

bool is_bad_read(const void *p, std::size_t bytes) { return !range_ok(p, bytes, Access::Read); }

bool is_bad_write(void *p, std::size_t bytes) { return !range_ok(p, bytes, Access::Write); }

bool is_bad_string(const char *p, std::size_t max_chars) {
    if (max_chars == 0)
        return false;
    if (!p)
        return true;
    auto at = reinterpret_cast<std::uintptr_t>(p);
    std::size_t left = max_chars;
    while (left > 0) {
        const std::size_t inPage = g_pageSize - (at & (g_pageSize - 1));
        const std::size_t span = inPage < left ? inPage : left;
        if (!range_ok(reinterpret_cast<const void *>(at), 1, Access::Read))
            return true;
        if (std::memchr(reinterpret_cast<const void *>(at), 0, span))
            return false;
        at += span;
        left -= span;
    }
    return false;
}

} // namespace kx::platform
