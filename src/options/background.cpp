/*
 * Copies the image's background colour into its option store.
 */
#include "options/background.h"

#include "options/store.h"

namespace kx {

// A repeat call adds "BACKGROUND_0", keeping the first value.
void add_background_option(PngImage &img) {
    addOwnedOption(img.options, "BACKGROUND", &img.background, OPTTYPE_DWORD, 4);
}

} // namespace kx
