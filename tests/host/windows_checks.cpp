// kxpng_windows_checks DLL [PNG]
//
// What only the real Windows library can show, checked as a host sees it: the export table
// (exactly the listed ordinals, base 2, each name on its ordinal), the string table in English
// (United States) loaded with LoadString from the library's own module, the per-thread error
// slot on threads that existed before the library was loaded and on two threads that fail at
// the same time, and, with a PNG file, the movable global memory behind the image handle and
// the DIB header block, the pointer test behind the option queries and a failed reopen; last,
// that the library unloads and loads again. Prints one line per check; exits non-zero when any
// fails.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "memory_file.h"
#include "plugin_loader.h"

namespace {

using kxhost::MemoryFile;
using kxhost::Plugin;

struct StringRow {
    unsigned id;
    const char *text;
};
constexpr StringRow kStrings[] = {
#include "string_table.inc"
};

// kxpng.h's offsets of the DIB header's fields, for hosts without these headers, are the
// Windows headers' own.
static_assert(KX_BIH_SIZE == offsetof(BITMAPINFOHEADER, biSize));
static_assert(KX_BIH_WIDTH == offsetof(BITMAPINFOHEADER, biWidth));
static_assert(KX_BIH_HEIGHT == offsetof(BITMAPINFOHEADER, biHeight));
static_assert(KX_BIH_PLANES == offsetof(BITMAPINFOHEADER, biPlanes));
static_assert(KX_BIH_BIT_COUNT == offsetof(BITMAPINFOHEADER, biBitCount));
static_assert(KX_BIH_COMPRESSION == offsetof(BITMAPINFOHEADER, biCompression));
static_assert(KX_BIH_SIZE_IMAGE == offsetof(BITMAPINFOHEADER, biSizeImage));
static_assert(KX_BIH_X_PELS_PER_METER == offsetof(BITMAPINFOHEADER, biXPelsPerMeter));
static_assert(KX_BIH_Y_PELS_PER_METER == offsetof(BITMAPINFOHEADER, biYPelsPerMeter));
static_assert(KX_BIH_CLR_USED == offsetof(BITMAPINFOHEADER, biClrUsed));
static_assert(KX_BIH_CLR_IMPORTANT == offsetof(BITMAPINFOHEADER, biClrImportant));
static_assert(KX_BIH_BYTES == sizeof(BITMAPINFOHEADER));

constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

int g_failures = 0;

// Prints the check's line; the message is a printf format and its values.
[[gnu::format(printf, 2, 3)]] void check(bool ok, const char *format, ...) {
    std::printf("%s ", ok ? "ok  " : "FAIL");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    if (!ok)
        ++g_failures;
}

Plugin g_plugin;

std::string error_text(int32_t size = 256) {
    std::vector<char> text(static_cast<std::size_t>(size), '#');
    if (g_plugin.error_string(text.data(), size) != 1)
        return "<error_string did not return 1>";
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

// ---- Export table -------------------------------------------------------------------------

const IMAGE_EXPORT_DIRECTORY *export_directory(HMODULE module) {
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
}

void check_exports(HMODULE module) {
    std::set<int> listed;
    for (const kxhost::ExportRow &row : kxhost::kExports) {
        listed.insert(row.ordinal);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(row.ordinal)));
        FARPROC byName = GetProcAddress(module, row.name);
        check(byOrdinal && byOrdinal == byName, "ordinal %d is %s", row.ordinal, row.name);
    }
    check(listed.size() == 17, "seventeen entry points listed");

    std::string extra;
    for (int ordinal = 1; ordinal <= 4096; ++ordinal)
        if (!listed.count(ordinal) &&
            GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(ordinal))))
            extra += ' ' + std::to_string(ordinal);
    check(extra.empty(), "no other ordinal resolves%s", extra.c_str());

    const IMAGE_EXPORT_DIRECTORY *dir = export_directory(module);
    check(dir != nullptr, "the library has an export directory");
    if (!dir)
        return;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *functions = reinterpret_cast<const DWORD *>(base + dir->AddressOfFunctions);
    const auto *names = reinterpret_cast<const DWORD *>(base + dir->AddressOfNames);
    const auto *nameOrdinals = reinterpret_cast<const WORD *>(base + dir->AddressOfNameOrdinals);

    check(dir->Base == 2, "ordinal base is 2 (found %lu)", static_cast<unsigned long>(dir->Base));
    check(std::strcmp(reinterpret_cast<const char *>(base + dir->Name), "kxpng.dll") == 0,
          "export directory names kxpng.dll");
    std::set<int> present;
    for (DWORD i = 0; i < dir->NumberOfFunctions; ++i)
        if (functions[i] != 0)
            present.insert(static_cast<int>(dir->Base + i));
    check(present == listed, "the address table holds exactly the listed ordinals (%d entries)",
          static_cast<int>(present.size()));

    bool namesMatch = dir->NumberOfNames == listed.size();
    for (DWORD i = 0; namesMatch && i < dir->NumberOfNames; ++i) {
        const char *name = reinterpret_cast<const char *>(base + names[i]);
        const int ordinal = static_cast<int>(dir->Base + nameOrdinals[i]);
        bool found = false;
        for (const kxhost::ExportRow &row : kxhost::kExports)
            found = found || (row.ordinal == ordinal && std::strcmp(row.name, name) == 0);
        namesMatch = found;
    }
    check(namesMatch, "the name table holds exactly the listed names on their ordinals");
}

// ---- String table -------------------------------------------------------------------------

BOOL CALLBACK collect_language(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::set<WORD> *>(param)->insert(language);
    return TRUE;
}

void check_strings(HMODULE module) {
    for (const StringRow &row : kStrings) {
        char text[512] = {};
        const int n = LoadStringA(module, row.id, text, sizeof text);
        check(n == static_cast<int>(std::strlen(row.text)) && std::strcmp(text, row.text) == 0,
              "LoadString %u gives \"%s\"", row.id, text);

        // Strings live in blocks of sixteen; the block of this id must exist in English (US)
        // and in no other language.
        std::set<WORD> languages;
        EnumResourceLanguagesA(module, MAKEINTRESOURCEA(6) /* RT_STRING */,
                               MAKEINTRESOURCEA(row.id / 16 + 1), collect_language,
                               reinterpret_cast<LONG_PTR>(&languages));
        check(languages == std::set<WORD>{kEnglishUs},
              "string %u is in English (United States) only", row.id);
    }
    bool messages = true;
    for (unsigned id = 1; id <= 9; ++id) {
        bool found = false;
        for (const StringRow &row : kStrings)
            found = found || row.id == id;
        messages = messages && found;
    }
    check(messages, "messages 1 to 9 are in the table");
    char text[64] = {};
    check(LoadStringA(module, 1000, text, sizeof text) > 0 &&
              std::strcmp(text, "PNG Images~*.png~") == 0,
          "string 1000 is the file-type text");
    check(LoadStringA(module, 0, text, sizeof text) == 0, "there is no message 0");
}

// ---- Error slot on several threads ---------------------------------------------------------

const unsigned char kSignatureOnly[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct Rendezvous {
    HANDLE recorded[2];
};
Rendezvous g_meet;

struct ThreadResult {
    int32_t status = 0;
    std::string message;
    std::string cut;
};

// Records the thread's error, waits until the other thread has recorded its own, then reads.
void meet_and_read(int self, ThreadResult &out) {
    SetEvent(g_meet.recorded[self]);
    WaitForSingleObject(g_meet.recorded[1 - self], 10000);
    out.message = error_text();
    out.cut = error_text(10);
}

DWORD WINAPI read_error_thread(LPVOID param) { // records ERR_READ through a stream cut short
    auto &out = *static_cast<ThreadResult *>(param);
    MemoryFile file;
    file.bytes.assign(kSignatureOnly, kSignatureOnly + 8);
    ImageHandle image = nullptr;
    out.status = g_plugin.init_image("cut.png", &image, &file, 0, nullptr, &kxhost::kMemoryIo);
    meet_and_read(0, out);
    return 0;
}

DWORD WINAPI bad_handle_thread(LPVOID param) { // records ERR_BAD_HANDLE
    auto &out = *static_cast<ThreadResult *>(param);
    out.status = g_plugin.img_name(nullptr);
    meet_and_read(1, out);
    return 0;
}

struct EarlyThread {
    HANDLE loaded = nullptr;
    std::string message = "<not run>";
};

// Started before the library is loaded: it never saw the thread-attach notification.
DWORD WINAPI early_thread(LPVOID param) {
    auto &self = *static_cast<EarlyThread *>(param);
    WaitForSingleObject(self.loaded, 10000);
    self.message = error_text();
    return 0;
}

void check_error_threads(HANDLE early, EarlyThread &earlyState) {
    check(error_text().empty(), "the loading thread starts without an error");
    SetEvent(earlyState.loaded);
    WaitForSingleObject(early, 10000);
    check(earlyState.message.empty(), "a thread older than the library reads no error: \"%s\"",
          earlyState.message.c_str());

    g_meet.recorded[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_meet.recorded[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ThreadResult a, b;
    HANDLE threads[2] = {CreateThread(nullptr, 0, read_error_thread, &a, 0, nullptr),
                         CreateThread(nullptr, 0, bad_handle_thread, &b, 0, nullptr)};
    WaitForMultipleObjects(2, threads, TRUE, 20000);
    for (HANDLE h : threads)
        CloseHandle(h);
    for (HANDLE h : g_meet.recorded)
        CloseHandle(h);

    check(a.status == STATUS_READ_ERROR && a.message == "Error reading from file.",
          "thread A: status %d, \"%s\"", a.status, a.message.c_str());
    check(a.cut == "Error rea", "thread A: a 10-character buffer gets \"%s\"", a.cut.c_str());
    check(b.status == STATUS_BAD_HANDLE && b.message == "Invalid image handle.",
          "thread B: status %d, \"%s\"", b.status, b.message.c_str());
    check(error_text().empty(), "the loading thread still reads no error");
}

// ---- One real image: movable memory, pointer tests, reopen ---------------------------------

UINT lock_count(HGLOBAL block) { return GlobalFlags(block) & GMEM_LOCKCOUNT; }

// The option queries refuse a buffer the caller cannot write: IsBadWritePtr, for real.
void check_option_buffers(ImageHandle image) {
    std::uint32_t size = 0;
    const int32_t names = g_plugin.option_names(image, nullptr, &size);
    check(names == STATUS_NO_ROOM && size > 1, "option names: status %d, size %u", names, size);
    void *readOnly = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    std::uint32_t capacity = 4096;
    const int32_t refused = g_plugin.option_names(image, static_cast<char *>(readOnly), &capacity);
    check(refused == STATUS_BAD_BUFFER && capacity == 4096,
          "option names into a read-only page: status %d", refused);
    VirtualFree(readOnly, 0, MEM_RELEASE);
}

// Only an image's record locks as an image: a live movable block of any other kind (the DIB
// header block, a zero-filled block of the host's own as large as any record, the handles
// next to the record's, which name the image's other blocks) is refused with status 8.
void check_only_images_lock(HGLOBAL record, HGLOBAL dibBlock) {
    check(g_plugin.img_name(dibBlock) == STATUS_BAD_HANDLE,
          "the DIB header block's handle is refused");
    HGLOBAL own = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 65536);
    check(own && g_plugin.img_name(own) == STATUS_BAD_HANDLE, "a block of the host's own is refused");
    GlobalFree(own);
    const auto at = reinterpret_cast<std::uintptr_t>(record);
    for (int k = -4; k <= 4; ++k) {
        if (k == 0)
            continue;
        const auto neighbour = reinterpret_cast<ImageHandle>(at + static_cast<std::uintptr_t>(8 * k));
        check(g_plugin.img_name(neighbour) == STATUS_BAD_HANDLE,
              "the handle %d entries from the image's is refused", k);
    }
    check(g_plugin.img_name(record) == STATUS_OK, "the image's own handle still locks");
}

void check_image(const char *path) {
    MemoryFile file;
    file.name = path;
    if (!kxhost::read_whole_file(path, file.bytes)) {
        check(false, "read %s", path);
        return;
    }
    ImageHandle image = nullptr;
    const int32_t init = g_plugin.init_image(file.name.c_str(), &image, &file, 0, nullptr,
                                             &kxhost::kMemoryIo);
    check(init == STATUS_OK, "init_image %s: status %d", path, init);
    if (init != STATUS_OK)
        return;
    auto record = static_cast<HGLOBAL>(image);
    check(GlobalSize(record) > 0 && lock_count(record) == 0,
          "the image handle is a movable global block, unlocked between calls");

    unsigned char info[KX_IMAGE_INFO_MIN_SIZE] = {};
    check(g_plugin.build_dib_head(image, info) == STATUS_OK, "buildDIBhead");
    void *dib = nullptr;
    std::memcpy(&dib, info + KX_IMAGE_INFO_DIB_HEADER, sizeof dib);
    HGLOBAL dibBlock = dib ? GlobalHandle(dib) : nullptr;
    check(dibBlock && lock_count(dibBlock) == 1 && GlobalSize(dibBlock) >= 44,
          "the DIB header block is a locked movable global block");
    check(lock_count(record) == 0, "buildDIBhead leaves the record unlocked");

    check_option_buffers(image);
    check_only_images_lock(record, dibBlock);

    check(g_plugin.close_keep(image) == STATUS_OK, "close_keep");
    const int32_t reopen = g_plugin.open(image);
    const std::string reopenText = error_text();
    check(reopen == STATUS_OPEN_ERROR && reopenText == "Cannot open file.",
          "a failed reopen: status %d, \"%s\"", reopen, reopenText.c_str());
    check(lock_count(record) == 0, "a failed call leaves the record unlocked");

    check(g_plugin.close_image(image) == STATUS_OK, "close_image");
    check(g_plugin.img_name(image) == STATUS_BAD_HANDLE, "a freed handle is refused");
    GlobalUnlock(dibBlock);
    check(GlobalFree(dibBlock) == nullptr, "the host frees the DIB header block");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DLL [PNG]\n", argv[0]);
        return 2;
    }
    EarlyThread earlyState;
    earlyState.loaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE early = CreateThread(nullptr, 0, early_thread, &earlyState, 0, nullptr);

    const bool loaded = g_plugin.load(argv[1]);
    check(loaded, "LoadLibrary %s and every listed ordinal", argv[1]);
    if (!loaded) {
        SetEvent(earlyState.loaded);
        return 1;
    }
    auto module = static_cast<HMODULE>(g_plugin.module());
    check_exports(module);
    check_strings(module);
    check(std::strcmp(g_plugin.get_ver(), "PNG File Reader V1.0") == 0, "get_ver");
    check(g_plugin.print() == 5 && g_plugin.render() == 0 && g_plugin.escape() == 9 &&
              g_plugin.verify_img(kSignatureOnly) == 1,
          "print, render, escape, verify_img");
    check_error_threads(early, earlyState);
    CloseHandle(early);
    CloseHandle(earlyState.loaded);
    if (argc > 2)
        check_image(argv[2]);

    // Process detach frees the slot and the next attach takes a new one, on the same thread.
    check(g_plugin.img_name(nullptr) == STATUS_BAD_HANDLE, "an error before unloading");
    g_plugin.unload();
    const bool reloaded = g_plugin.load(argv[1]);
    check(reloaded && error_text().empty(), "loaded again, the library starts without an error");
    check(reloaded && g_plugin.img_name(nullptr) == STATUS_BAD_HANDLE &&
              error_text() == "Invalid image handle.",
          "and records errors again");

    std::printf("%s: %d failed\n", g_failures ? "FAILED" : "passed", g_failures);
    return g_failures ? 1 : 0;
}
