/*
 * Linked the way a host built with MSVC links the plug-in: an MSVC-target object, MSVC's linker
 * conventions (lld-link), kxpng.lib and nothing else (no C runtime). It calls two entry points
 * through the import library and exits 0 when they answer as the plug-in does.
 */
#include <kxpng.h>

static int same_text(const char *a, const char *b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

int entry(void) {
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return KXDLverify_img(signature) == 1 && same_text(KXDLget_ver(), "PNG File Reader V1.0") ? 0 : 1;
}
