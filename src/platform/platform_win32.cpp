// Windows face of the platform layer: each operation is the kernel or user-interface call
// itself. DllMain sets up the error slot before any entry point can run.
#include "platform/platform.h"

#include <windows.h>

namespace kx::platform {
namespace {

HINSTANCE g_module = nullptr;
// One index serves the whole process, while the value behind it is separate for each thread.
DWORD g_errorSlot = TLS_OUT_OF_INDEXES;

} // namespace

// The flags go through unchanged, so their bits must mean to GlobalAlloc what the caller intends.
MemHandle mem_alloc(unsigned flags, std::size_t bytes) { return GlobalAlloc(flags, bytes); }

void *mem_lock(MemHandle block) { return block ? GlobalLock(block) : nullptr; }

void mem_unlock(MemHandle block) { GlobalUnlock(block); }

void mem_free(MemHandle block) { GlobalFree(block); }

MemHandle mem_handle_of(const void *locked) { return GlobalHandle(locked); }

std::size_t mem_size(MemHandle block) { return block ? GlobalSize(block) : 0; }

// On success the block stays locked and the caller owes a mem_unlock; on failure nothing is locked
// and the size is 0.
void *mem_lock_sized(MemHandle block, std::size_t &bytes) {
    void *p = mem_lock(block);
    bytes = p ? GlobalSize(block) : 0;
    return p;
}

void *alloc_host_block(std::size_t bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    void *p = block ? GlobalLock(block) : nullptr;
    // A request for 0 bytes gets a handle to a discarded block, which cannot be locked, so the
    // handle is freed here.
    if (block && !p)
        GlobalFree(block);
    return p;
}

std::uintptr_t error_slot_get() {
    return reinterpret_cast<std::uintptr_t>(TlsGetValue(g_errorSlot));
}

bool error_slot_set(std::uintptr_t value) {
    return TlsSetValue(g_errorSlot, reinterpret_cast<LPVOID>(value)) != FALSE;
}

int load_string(unsigned id, char *buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    buffer[0] = '\0'; // an id without a string leaves an empty text, whatever the loader does
    // The count leaves out the terminator: a five-character string with size 4 is cut to three
    // characters and returns 3.
    return LoadStringA(g_module, id, buffer, size);
}

bool is_bad_read(const void *p, std::size_t bytes) { return IsBadReadPtr(p, bytes) != FALSE; }

bool is_bad_write(void *p, std::size_t bytes) { return IsBadWritePtr(p, bytes) != FALSE; }

bool is_bad_string(const char *p, std::size_t max_chars) {
    return IsBadStringPtrA(p, max_chars) != FALSE;
}

} // namespace kx::platform

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    using namespace kx::platform;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_module = module;
        g_errorSlot = TlsAlloc();
        // Returning FALSE on process attach makes the load of the library fail.
        if (g_errorSlot == TLS_OUT_OF_INDEXES)
            return FALSE;
        return TlsSetValue(g_errorSlot, nullptr);
    // Threads already running at load get no such call; their slots start at zero from TlsAlloc.
    case DLL_THREAD_ATTACH:
        return TlsSetValue(g_errorSlot, nullptr);
    // The slot holds a plain number, not owned memory, so nothing needs releasing.
    case DLL_THREAD_DETACH:
        return TRUE;
    case DLL_PROCESS_DETACH:
        TlsFree(g_errorSlot);
        return TRUE;
    default:
        return TRUE;
    }
}
