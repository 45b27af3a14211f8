// Loads the plug-in at run time, as a real host does: LoadLibrary and GetProcAddress by ordinal
// on Windows, the dynamic loader and symbol names on POSIX. The ordinals and names come from
// the generated list of entry points, so both builds resolve the same table.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxpng.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kxhost {

struct ExportRow {
    int ordinal;
    const char *name;
};

inline constexpr ExportRow kExports[] = {
#include "exports.inc"
};

inline constexpr int kMaxOrdinal = 24;

class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    ~Plugin() { unload(); }

    // Loads the library and resolves every listed entry point; false (with a message on
    // stderr) when the library or one of them is missing.
    bool load(const std::string &path) {
#if defined(_WIN32)
        module_ = LoadLibraryA(path.c_str());
#else
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!module_) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            return false;
        }
        for (const ExportRow &row : kExports) {
            entries_[row.ordinal] = lookup(row);
            if (!entries_[row.ordinal]) {
                std::fprintf(stderr, "%s: entry point %d (%s) not found\n", path.c_str(),
                             row.ordinal, row.name);
                return false;
            }
        }
        bind();
        return true;
    }

    void unload() {
        if (!module_)
            return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module_));
#else
        dlclose(module_);
#endif
        module_ = nullptr;
    }

    void *module() const { return module_; }

    KXDLset_ext_fn set_ext = nullptr;
    KXDLinit_image_fn init_image = nullptr;
    KXDLimage_fn close_image = nullptr;
    KXDLimage_fn open = nullptr;
    KXDLimage_fn close_keep = nullptr;
    KXDLread_rows_fn read_rows = nullptr;
    KXDLset_row_fn set_row = nullptr;
    KXDLbuildDIBhead_fn build_dib_head = nullptr;
    KXDLnoarg_fn print = nullptr;
    KXDLnoarg_fn render = nullptr;
    KXDLerror_string_fn error_string = nullptr;
    KXDLget_ver_fn get_ver = nullptr;
    KXDLimage_fn img_name = nullptr;
    KXDLnoarg_fn escape = nullptr;
    KXDLverify_img_fn verify_img = nullptr;
    KXDLOptionNames_fn option_names = nullptr;
    KXDLOptionValue_fn option_value = nullptr;

private:
    void *lookup(const ExportRow &row) const {
#if defined(_WIN32)
        return reinterpret_cast<void *>(
            GetProcAddress(static_cast<HMODULE>(module_),
                           MAKEINTRESOURCEA(static_cast<WORD>(row.ordinal))));
#else
        return dlsym(module_, row.name);
#endif
    }

    template <typename Fn> void bind_one(Fn &fn, int ordinal) {
        fn = reinterpret_cast<Fn>(entries_[ordinal]);
    }

    void bind() {
        bind_one(set_ext, 2);
        bind_one(init_image, 3);
        bind_one(close_image, 4);
        bind_one(open, 5);
        bind_one(close_keep, 6);
        bind_one(read_rows, 7);
        bind_one(set_row, 8);
        bind_one(build_dib_head, 9);
        bind_one(print, 11);
        bind_one(render, 13);
        bind_one(error_string, 14);
        bind_one(get_ver, 15);
        bind_one(img_name, 16);
        bind_one(escape, 18);
        bind_one(verify_img, 22);
        bind_one(option_names, 23);
        bind_one(option_value, 24);
    }

    void *module_ = nullptr;
    void *entries_[kMaxOrdinal + 1] = {};
};

// The DIB header block belongs to the host once returned; each platform releases it the way
// the plug-in allocated it (movable global memory on Windows, malloc on POSIX).
inline void release_dib_block(void *block) {
    if (!block)
        return;
#if defined(_WIN32)
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
#else
    std::free(block);
#endif
}

} // namespace kxhost
