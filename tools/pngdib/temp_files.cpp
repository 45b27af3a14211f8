#include "temp_files.h"

#include <mutex>
#include <set>

#include "os.h"

namespace pngdib {
namespace {

struct Registry {
    std::mutex lock;
    std::set<std::string> paths;
};

// The one registry of the process: an interrupt concerns every thread's files. Never
// destroyed, so that an interrupt during the program's exit still finds it.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

[[noreturn]] void on_interrupt(int signal) {
    Registry &r = registry();
    // Held until the process ends: no file is created after the sweep.
    r.lock.lock();
    for (const std::string &path : r.paths)
        os::remove_file(path);
    os::die_of(signal);
}

} // namespace

void remove_temporaries_on_interrupt() {
    registry();
    os::watch_interrupts(on_interrupt);
}

std::FILE *create_temporary(const std::string &path) {
    Registry &r = registry();
    std::lock_guard hold(r.lock);
    std::FILE *file = os::create_new_file(path);
    if (file)
        r.paths.insert(path);
    return file;
}

void forget_temporary(const std::string &path) {
    Registry &r = registry();
    std::lock_guard hold(r.lock);
    r.paths.erase(path);
}

} // namespace pngdib
