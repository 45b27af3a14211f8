// The bench's host program running in another process, asked to time one file at a time: the
// Windows DLL's, built with mingw and run under Wine. Asking it file by file, between the
// bench's own rounds on the same file, keeps both builds' times close together on a machine
// whose load drifts.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_set.h"
#include "timing.h"

namespace bench {

class RemoteHost {
public:
    RemoteHost() = default;
    RemoteHost(const RemoteHost &) = delete;
    RemoteHost &operator=(const RemoteHost &) = delete;
    ~RemoteHost(); // ends the program by closing its input

    // Starts `command` (kxpng_bench_host ... --serve, possibly behind wine64) and waits for it
    // to report the plug-in it loaded; false with a message when it does not.
    bool start(const std::vector<std::string> &command, std::string &error);
    const std::string &version() const { return version_; }

    // The remote median time of `f` under `t` (below 0 when the plug-in did not decode it);
    // false when the program failed.
    bool time(const PngFile &f, const Timing &t, double &seconds, int &runs);

private:
    bool read_line(std::string &line);

    pid_t pid_ = -1;
    std::FILE *to_ = nullptr;
    std::FILE *from_ = nullptr;
    std::string version_;
};

} // namespace bench
