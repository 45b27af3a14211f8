#include "plugin.h"

#include <filesystem>
#include <string_view>

namespace pngdib {
namespace fs = std::filesystem;

#ifndef PNGDIB_BIN_TO_LIB
#define PNGDIB_BIN_TO_LIB "../lib"
#endif

// The plug-in's file by the name the build gives it: on POSIX its SONAME, libkxpng.so.1 (the
// bare libkxpng.so is only the development link); kxpng.dll on Windows.
constexpr const char *kPluginFile = KXPNG_LIBRARY_FILE;

std::string Plugin::last_error() const {
    // Zero-filled, so that the result is an empty string if the plug-in writes nothing.
    char text[512] = {};
    error_string(text, sizeof text);
    return text;
}

namespace {

// The plug-in's entry points as the build generates them from its one list: the ordinal each
// is found by on Windows, the name on POSIX.
struct ExportRow {
    unsigned ordinal;
    const char *name;
};
constexpr ExportRow kExports[] = {
#include "exports.inc"
};

// An entry point named in the list; a name the list lacks does not compile.
struct EntryPoint {
    const char *name;
    unsigned ordinal;
    // The implicit conversion lets bind() take a plain string literal, and consteval makes the
    // search for its ordinal happen during the build.
    consteval EntryPoint(const char *entryName)
        : name(entryName), ordinal(ordinal_in_list(entryName)) {}

private:
    static consteval unsigned ordinal_in_list(std::string_view entryName) {
        for (const ExportRow &row : kExports)
            if (entryName == row.name)
                return row.ordinal;
        // A throw reached in constant evaluation is a compile error, which is how a misspelled
        // name stops the build.
        throw "not an entry point of the plug-in";
    }
};

// Fn is deduced from the slot, so the address takes on whatever type the slot declares. Nothing
// checks that the name and the slot belong together; each pair in load_plugin() has to be right.
template <typename Fn>
bool bind(const os::Library &library, Fn &slot, EntryPoint entry, std::string &error) {
    void *address = library.entry(entry.name, entry.ordinal, error);
    slot = reinterpret_cast<Fn>(address);
    return address != nullptr;
}

} // namespace

std::unique_ptr<Plugin> load_plugin(const std::string &path, std::string &error) {
    auto plugin = std::make_unique<Plugin>();
    plugin->path = path;
    std::string why;
    if (!fs::exists(os::to_path(path))) {
        error = "cannot load the plug-in " + path + ": no such file";
        return nullptr;
    }
    plugin->library = os::Library::load(path, why);
    if (!plugin->library) {
        error = "cannot load the plug-in " + path + ": " + why;
        return nullptr;
    }
    const os::Library &lib = *plugin->library;
    Plugin &p = *plugin;
    bool ok = bind(lib, p.init_image, "KXDLinit_image", why) &&
              bind(lib, p.close_image, "KXDLclose_image", why) &&
              bind(lib, p.open, "KXDLopen", why) && bind(lib, p.read_rows, "KXDLread_rows", why) &&
              bind(lib, p.set_row, "KXDLset_row", why) &&
              bind(lib, p.build_dib_head, "KXDLbuildDIBhead", why) &&
              bind(lib, p.error_string, "KXDLerror_string", why) &&
              bind(lib, p.get_ver, "KXDLget_ver", why) &&
              bind(lib, p.verify_img, "KXDLverify_img", why) &&
              bind(lib, p.option_names, "KXDLOptionNames", why) &&
              bind(lib, p.option_value, "KXDLOptionValue", why);
    if (!ok) {
        error = "the plug-in " + path + " is not usable: " + why;
        return nullptr;
    }
    return plugin;
}

std::string default_plugin_path() {
    fs::path program = os::to_path(os::executable_path());
    if (program.empty())
        return kPluginFile;
    fs::path folder = program.parent_path();
    fs::path beside = folder / kPluginFile;
    if (fs::exists(beside))
        return os::from_path(beside);
    fs::path installed = folder / PNGDIB_BIN_TO_LIB / kPluginFile;
    if (fs::exists(installed))
        return os::from_path(installed.lexically_normal());
    return os::from_path(beside);
}

} // namespace pngdib
