#include "options/queries.h"

#include "options/store.h"

namespace kx {

Status option_names(PngImage &img, char *buffer, std::uint32_t *size) {
    return listOptionNames(img.options, buffer, size);
}

Status option_value(PngImage &img, const char *name, void *buffer, std::uint32_t *typeOut,
                    std::uint32_t *size) {
    return static_cast<Status>(findOption(img.options, name, buffer, typeOut, size));
}

} // namespace kx
