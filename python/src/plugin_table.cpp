/*
 * Loads the plug-in library and fills a table of typed function pointers through which the module
 * calls it. load_plugin_table opens the library, then bind looks up each entry point and casts it
 * to its slot's type. The caller gets the table only when every lookup succeeded, so last_error
 * can call through its slot unchecked.
 */
#include "plugin_table.h"

#include <dlfcn.h>

namespace kxpy {

std::string PluginTable::last_error() const {
    char text[512] = {};
    // The buffer starts zeroed, so a call that writes nothing gives an empty string.
    error_string(text, sizeof text);
    return text;
}

namespace {

template <typename Fn> bool bind(void *library, Fn &slot, const char *name, std::string &error) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    if (!slot)
        error = std::string("the plug-in has no entry point ") + name;
    return slot != nullptr;
}

} // namespace

const PluginTable *load_plugin_table(const std::string &path, std::string &error) {
    // The library stays loaded for the life of the process: the module is never unloaded.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, which must not be appended to a std::string.
        const char *why = dlerror();
        error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown reason");
        return nullptr;
    }
    static PluginTable table;
    PluginTable &t = table;
    // The chain stops at the first failed lookup, so the error names that entry point.
    const bool ok = bind(library, t.verify_img, "KXDLverify_img", error) &&
                    bind(library, t.init_image, "KXDLinit_image", error) &&
                    bind(library, t.open, "KXDLopen", error) &&
                    bind(library, t.close_image, "KXDLclose_image", error) &&
                    bind(library, t.build_dib_head, "KXDLbuildDIBhead", error) &&
                    bind(library, t.read_rows, "KXDLread_rows", error) &&
                    bind(library, t.set_row, "KXDLset_row", error) &&
                    bind(library, t.error_string, "KXDLerror_string", error) &&
                    bind(library, t.get_ver, "KXDLget_ver", error) &&
                    bind(library, t.option_names, "KXDLOptionNames", error) &&
                    bind(library, t.option_value, "KXDLOptionValue", error);
    return ok ? &table : nullptr;
}

} // namespace kxpy
