// Placeholder until the option store lands: no store, so writers record nothing and the
// queries answer that there are no options.
#include "options/store.h"

namespace kx {

OptionStore *createOptionStore() { return nullptr; }
void destroyOptionStore(OptionStore *) {}
void setOption(OptionStore *, const char *, const void *, std::uint32_t, std::uint32_t, ValueKind) {}
void addOption(OptionStore *, const char *, const void *, std::uint32_t, std::uint32_t, ValueKind) {}
std::uint32_t findOption(const OptionStore *, const char *, void *, std::uint32_t *,
                         std::uint32_t *size) {
    if (size)
        *size = 0;
    return STATUS_NO_OPTIONS;
}
Status listOptionNames(const OptionStore *, char *, std::uint32_t *size) {
    if (size)
        *size = 0;
    return STATUS_NO_OPTIONS;
}
std::size_t optionCount(const OptionStore *) { return 0; }

} // namespace kx
