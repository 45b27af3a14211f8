#include "options/background.h"

#include "options/store.h"

namespace kx {

void add_background_option(PngImage &img) {
    const std::uint32_t colour = img.background; // a local: a stack value passes the
                                         // store's readability test without a probe
    addOption(img.options, "BACKGROUND", &colour, OPTTYPE_DWORD, 4);
}

} // namespace kx
