// The plug-in as the module drives it: loaded at run time from the package's folder and its
// entry points bound by name, as any host binds them.
#pragma once

#include <string>

#include "kxpng.h"

namespace kxpy {

struct PluginTable {
    KXDLverify_img_fn verify_img = nullptr;
    KXDLinit_image_fn init_image = nullptr;
    KXDLimage_fn open = nullptr;
    KXDLimage_fn close_image = nullptr;
    KXDLbuildDIBhead_fn build_dib_head = nullptr;
    KXDLread_rows_fn read_rows = nullptr;
    KXDLset_row_fn set_row = nullptr;
    KXDLerror_string_fn error_string = nullptr;
    KXDLget_ver_fn get_ver = nullptr;
    KXDLOptionNames_fn option_names = nullptr;
    KXDLOptionValue_fn option_value = nullptr;

    // The message of the calling thread's last recorded error.
    std::string last_error() const;
};

// Loads the library at `path` once for the process and binds its entry points. Null, with
// the reason in `error`, when it cannot be loaded or lacks an entry point.
const PluginTable *load_plugin_table(const std::string &path, std::string &error);

} // namespace kxpy
