// The plug-in as a host drives it: loaded at run time, its entry points looked up by name, the
// file served from memory through a HostIoTable, the whole image read in one request into a
// buffer of DIB rows.
#pragma once

#include <memory>
#include <string>

#include "decoder.h"
#include "kxpng.h"
#include "plugin_loader.h"

namespace bench {

// The plug-in's entry points, bound by the tests' host loader (every entry point resolved by
// name; the library stays loaded as long as the binding lives).
using PluginApi = kxhost::Plugin;

std::unique_ptr<Decoder> make_plugin(const PluginApi &api);
// The plug-in asked for `threads` threads (KXPNG_THREADS) for each image it decodes.
std::unique_ptr<Decoder> make_plugin_threads(const PluginApi &api, unsigned threads);

// KXPNG_THREADS set to `value` while it lives, as it was before once it goes. The variable is
// the process's: set it only while no other thread of the bench decodes.
inline constexpr const char *kThreadsVariable = "KXPNG_THREADS";
class ThreadsAsked {
public:
    explicit ThreadsAsked(const char *value);
    ~ThreadsAsked();
    ThreadsAsked(const ThreadsAsked &) = delete;
    ThreadsAsked &operator=(const ThreadsAsked &) = delete;

private:
    std::string before_;
    bool had_ = false;
};
// KXDLinit_image, KXDLbuildDIBhead, KXDLopen and KXDLclose_image without reading rows.
std::unique_ptr<Decoder> make_plugin_setup(const PluginApi &api);
// The plug-in as a host that reads the image in requests of `rowsPerRequest` rows each (the
// last one shorter), into the same whole-image buffer; an interlaced image, complete only from
// one request for all its rows, is not taken.
std::unique_ptr<Decoder> make_plugin_requests(const PluginApi &api, std::uint32_t rowsPerRequest);

// The plug-in's heap use on one file, beyond the host's own row buffer.
struct PluginMemory {
    bool measured = false;
    long long peakBytes = 0; // highest heap use from KXDLinit_image to KXDLclose_image
    unsigned long long initAllocs = 0, headAllocs = 0, openAllocs = 0;
    unsigned long long readAllocs = 0; // during the one whole-image request
    // Reading one row per request instead: allocations in the first request (where zlib
    // makes its window at its first inflate) and in all the later ones together.
    unsigned long long firstRowAllocs = 0, laterRowAllocs = 0;
    unsigned long long rowRequests = 0; // 0 when not measured (interlaced images)
};

PluginMemory measure_plugin_memory(const PluginApi &api, const PngFile &file, Output &out);

} // namespace bench
