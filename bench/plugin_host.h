// The plug-in as a host drives it: loaded at run time, its entry points looked up by name, the
// file served from memory through a HostIoTable, the whole image read in one request into a
// buffer of DIB rows.
#pragma once

#include <memory>
#include <string>

#include "decoder.h"
#include "kxpng.h"

namespace bench {

struct PluginApi {
    KXDLverify_img_fn verify_img = nullptr;
    KXDLinit_image_fn init_image = nullptr;
    KXDLbuildDIBhead_fn buildDIBhead = nullptr;
    KXDLimage_fn open = nullptr;
    KXDLread_rows_fn read_rows = nullptr;
    KXDLset_row_fn set_row = nullptr;
    KXDLimage_fn close_image = nullptr;
    KXDLget_ver_fn get_ver = nullptr;
};

// Loads the library at `path`; false with a message when it or an entry point is missing.
bool load_plugin(const std::string &path, PluginApi &api, std::string &error);

std::unique_ptr<Decoder> make_plugin(const PluginApi &api);
// KXDLinit_image, KXDLbuildDIBhead, KXDLopen and KXDLclose_image without reading rows.
std::unique_ptr<Decoder> make_plugin_setup(const PluginApi &api);

// The plug-in's heap use on one file, beyond the host's own row buffer.
struct PluginMemory {
    bool measured = false;
    long long peakBytes = 0;       // highest heap use from KXDLinit_image to KXDLclose_image
    long long leftBytes = 0;       // still allocated after KXDLclose_image (the DIB header is freed)
    unsigned long long initAllocs = 0, headAllocs = 0, openAllocs = 0;
    unsigned long long readAllocs = 0; // during the one whole-image request
    // Reading one row per request instead: allocations in the first request (where zlib
    // makes its window at its first inflate) and in all the later ones together.
    unsigned long long firstRowAllocs = 0, laterRowAllocs = 0;
    unsigned long long rowRequests = 0; // 0 when not measured (interlaced images)
};

PluginMemory measure_plugin_memory(const PluginApi &api, const PngFile &file, Output &out);

} // namespace bench
