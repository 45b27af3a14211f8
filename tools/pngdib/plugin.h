// The plug-in as pngdib drives it: loaded at run time by path, its entry points bound to a
// table, as any host binds them.
#pragma once

#include <memory>
#include <string>

#include "kxpng.h"
#include "os.h"

namespace pngdib {

struct Plugin {
    KXDLinit_image_fn init_image = nullptr;
    KXDLimage_fn close_image = nullptr;
    KXDLimage_fn open = nullptr;
    KXDLread_rows_fn read_rows = nullptr;
    KXDLset_row_fn set_row = nullptr;
    KXDLbuildDIBhead_fn build_dib_head = nullptr;
    KXDLerror_string_fn error_string = nullptr;
    KXDLget_ver_fn get_ver = nullptr;
    KXDLverify_img_fn verify_img = nullptr;
    KXDLOptionNames_fn option_names = nullptr;
    KXDLOptionValue_fn option_value = nullptr;

    std::string path; // where it was loaded from

    // The message of the calling thread's last plug-in error ("" when none was recorded).
    std::string last_error() const;

    std::unique_ptr<os::Library> library;
};

// Loads the plug-in at `path` and binds its entry points. Null, with a message naming the
// path, when the library cannot be loaded or lacks an entry point.
std::unique_ptr<Plugin> load_plugin(const std::string &path, std::string &error);

// Where the plug-in is looked for when no path is given: next to the program, or in the
// library folder of the installation the program belongs to.
std::string default_plugin_path();

} // namespace pngdib
