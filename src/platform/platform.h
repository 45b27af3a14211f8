// The plug-in's only door to the operating system. On Windows each function is one kernel or
// user-interface call; on POSIX the same behaviour comes from a small layer of our own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::platform {

// ---- Movable memory blocks ----------------------------------------------------------------
// A handle names a block; locking gives its address. A null, freed or never-issued handle does
// not lock (the result is null), so the plug-in can refuse it without touching memory.
using MemHandle = void *;

enum MemFlags : unsigned {
    MEM_MOVEABLE = 0x0002,
    MEM_ZEROINIT = 0x0040,
    MEM_DDESHARE = 0x2000,
};

MemHandle mem_alloc(unsigned flags, std::size_t bytes); // null when it cannot be allocated
void *mem_lock(MemHandle block);                        // null when the handle is not valid
void mem_unlock(MemHandle block);
void mem_free(MemHandle block);
MemHandle mem_handle_of(const void *locked); // the block that a locked address belongs to
// Bytes of the live block `block` (as allocated, or more); 0 for a handle that does not lock.
std::size_t mem_size(MemHandle block);
// mem_lock and mem_size in one: the address, and the block's size in `bytes` (0 and null for a
// handle that does not lock).
void *mem_lock_sized(MemHandle block, std::size_t &bytes);

// A zero-filled block that the host owns once it is handed over (the DIB header): a locked
// movable block on Windows, C allocator memory (released with free) on POSIX. Null on failure.
void *alloc_host_block(std::size_t bytes);

// ---- The calling thread's error slot ------------------------------------------------------
// 0 on every thread until something is stored there.
std::uintptr_t error_slot_get();
bool error_slot_set(std::uintptr_t value);

// ---- The library's string table -----------------------------------------------------------
// Copies string `id` into buffer: at most size - 1 characters and a zero byte (an empty text
// when there is no such string). Returns the characters copied. Writes nothing when size < 1.
int load_string(unsigned id, char *buffer, int size);

// ---- Pointer tests ------------------------------------------------------------------------
// True when some byte of the range cannot be read / written. An empty range is never bad.
bool is_bad_read(const void *p, std::size_t bytes);
bool is_bad_write(void *p, std::size_t bytes);
// True when the text at p cannot be read up to its zero byte or max_chars characters.
bool is_bad_string(const char *p, std::size_t max_chars);

// Library start-up and shut-down live beside these functions: DllMain on Windows, the loader's
// constructor and destructor on POSIX. Both set up the error slot before any entry point runs.

} // namespace kx::platform
