// Times the option store under the loads a header can put on it: one keyword repeated by a
// hostile file, many distinct names, and the host listing and reading them back.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "options/store.h"

namespace {

constexpr int kAdds = 100000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char *what, double ms, long ops) {
    std::printf("%-44s %9.2f ms  %8.1f ns/op\n", what, ms, ms * 1e6 / static_cast<double>(ops));
}

void report(const char *what, double ms) { std::printf("%-44s %9.2f ms\n", what, ms); }

std::vector<std::string> distinct_names() {
    std::vector<std::string> names;
    names.reserve(kAdds);
    char name[32];
    for (int i = 0; i < kAdds; ++i) {
        // Spread over the key space, as keywords from a file would be, not in sorted order.
        std::snprintf(name, sizeof name, "PNG_tEXt_key%06u", (i * 7919u) % kAdds);
        names.emplace_back(name);
    }
    return names;
}

} // namespace

int main() {
    using namespace kx;
    const char text[] = "a comment of ordinary length";

    kx::OptionStore *same = createOptionStore();
    auto start = Clock::now();
    for (int i = 0; i < kAdds; ++i)
        addOption(same, "PNG_tEXt_Comment", text, OPTTYPE_TEXT, 0);
    report("addOption x100000, one name", ms_since(start), kAdds);
    std::printf("%-44s %9zu entries\n", "  stored (plain name + 1056 numbered)", optionCount(same));
    destroyOptionStore(same);

    const std::vector<std::string> names = distinct_names();
    kx::OptionStore *store = createOptionStore();
    start = Clock::now();
    for (const std::string &name : names)
        addOption(store, name.c_str(), text, OPTTYPE_TEXT, 0);
    report("addOption x100000, distinct names", ms_since(start), kAdds);

    constexpr int kLists = 20;
    std::vector<char> list;
    start = Clock::now();
    for (int i = 0; i < kLists; ++i) {
        std::uint32_t size = 0;
        listOptionNames(store, nullptr, &size);
        list.resize(size);
        listOptionNames(store, list.data(), &size);
    }
    report("listOptionNames (2 calls) of 100000 names", ms_since(start) / kLists);
    std::printf("%-44s %9zu bytes\n", "  list size", list.size());

    // Finding needs a store the limit lets answer: the first 65535 names.
    kx::OptionStore *findable = createOptionStore();
    for (std::size_t i = 0; i < OPTION_FIND_LIMIT; ++i)
        addOption(findable, names[i].c_str(), text, OPTTYPE_TEXT, 0);
    char value[64];
    std::uint32_t type = 0;
    start = Clock::now();
    long found = 0;
    for (std::size_t i = 0; i < OPTION_FIND_LIMIT; ++i) {
        std::uint32_t size = 0;
        findOption(findable, names[i].c_str(), nullptr, &type, &size);
        found += findOption(findable, names[i].c_str(), value, &type, &size) == STATUS_OK;
    }
    report("findOption (2 calls) x65535, present", ms_since(start), OPTION_FIND_LIMIT);
    start = Clock::now();
    long missing = 0;
    for (std::size_t i = OPTION_FIND_LIMIT; i < names.size(); ++i) {
        std::uint32_t size = 0;
        missing += findOption(findable, names[i].c_str(), nullptr, &type, &size) ==
                   STATUS_NOT_AVAILABLE;
    }
    report("findOption x34465, absent", ms_since(start), kAdds - static_cast<long>(OPTION_FIND_LIMIT));
    std::printf("%-44s %9ld found, %ld absent\n", "  check", found, missing);

    destroyOptionStore(findable);
    destroyOptionStore(store);
    return 0;
}
