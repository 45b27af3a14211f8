/*
 * kxpng_host.h - what the example hosts share: the plug-in's entry points, a HostIoTable on
 * stdio, and the steps every host takes to open an image and read its DIB header.
 *
 * By default the plug-in is loaded at run time (dlopen / LoadLibrary) from KXPNG_PLUGIN_PATH
 * or a path given on the command line. Built with KXPNG_LINKED defined, the examples link the
 * plug-in instead (-lkxpng, libkxpng.dll.a or kxpng.lib) and call the entry points directly.
 */
#ifndef KXPNG_HOST_H
#define KXPNG_HOST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kxpng.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Without a path, the library by its SONAME (kxpng.dll on Windows), where the system looks. */
#ifndef KXPNG_PLUGIN_PATH
#define KXPNG_PLUGIN_PATH KXPNG_LIBRARY_FILE
#endif

/* ---- The entry points ---- */

static struct {
    KXDLverify_img_fn verify_img;
    KXDLinit_image_fn init_image;
    KXDLimage_fn open, close_keep, close_image;
    KXDLbuildDIBhead_fn build_dib_head;
    KXDLread_rows_fn read_rows;
    KXDLset_row_fn set_row;
    KXDLerror_string_fn error_string;
    KXDLget_ver_fn get_ver;
    KXDLOptionNames_fn option_names;
    KXDLOptionValue_fn option_value;
} kx;

#ifdef KXPNG_LINKED
static inline int kx_bind(const char *path) {
    (void)path;
    kx.verify_img = KXDLverify_img;
    kx.init_image = KXDLinit_image;
    kx.open = KXDLopen;
    kx.close_keep = KXDLclose_keep;
    kx.close_image = KXDLclose_image;
    kx.build_dib_head = KXDLbuildDIBhead;
    kx.read_rows = KXDLread_rows;
    kx.set_row = KXDLset_row;
    kx.error_string = KXDLerror_string;
    kx.get_ver = KXDLget_ver;
    kx.option_names = KXDLOptionNames;
    kx.option_value = KXDLOptionValue;
    return 1;
}
#else
#ifdef _WIN32
#define kx_load_library(path) ((void *)LoadLibraryA(path))
#define kx_entry(lib, name) ((void *)GetProcAddress((HMODULE)(lib), name))
#else
#define kx_load_library(path) dlopen(path, RTLD_NOW)
#define kx_entry(lib, name) dlsym(lib, name)
#endif

/* Binds every entry point by name (kxpng.dll also exports them at fixed ordinals). */
static inline int kx_bind(const char *path) {
    void *lib = kx_load_library(path);
    if (!lib)
        return 0;
    kx.verify_img = (KXDLverify_img_fn)kx_entry(lib, "KXDLverify_img");
    kx.init_image = (KXDLinit_image_fn)kx_entry(lib, "KXDLinit_image");
    kx.open = (KXDLimage_fn)kx_entry(lib, "KXDLopen");
    kx.close_keep = (KXDLimage_fn)kx_entry(lib, "KXDLclose_keep");
    kx.close_image = (KXDLimage_fn)kx_entry(lib, "KXDLclose_image");
    kx.build_dib_head = (KXDLbuildDIBhead_fn)kx_entry(lib, "KXDLbuildDIBhead");
    kx.read_rows = (KXDLread_rows_fn)kx_entry(lib, "KXDLread_rows");
    kx.set_row = (KXDLset_row_fn)kx_entry(lib, "KXDLset_row");
    kx.error_string = (KXDLerror_string_fn)kx_entry(lib, "KXDLerror_string");
    kx.get_ver = (KXDLget_ver_fn)kx_entry(lib, "KXDLget_ver");
    kx.option_names = (KXDLOptionNames_fn)kx_entry(lib, "KXDLOptionNames");
    kx.option_value = (KXDLOptionValue_fn)kx_entry(lib, "KXDLOptionValue");
    return kx.verify_img && kx.init_image && kx.open && kx.close_keep && kx.close_image &&
           kx.build_dib_head && kx.read_rows && kx.set_row && kx.error_string && kx.get_ver &&
           kx.option_names && kx.option_value;
}
#endif

/* Binds the plug-in named on the command line, or the default one; 0 with a message if not. */
static inline int kx_bind_or_complain(const char *path) {
    if (!path)
        path = KXPNG_PLUGIN_PATH;
    if (kx_bind(path))
        return 1;
    fprintf(stderr, "cannot load the plug-in %s\n", path);
    return 0;
}

/* The message of the calling thread's last recorded error. Meaningful only right after a
 * status that records one: the slot is never cleared. */
static inline const char *kx_last_error(void) {
    static char message[256];
    kx.error_string(message, sizeof message);
    return message;
}

/* ---- The host's files: stdio behind the callback table ---- */

static int32_t KXAPI kx_host_open(const char *fileName, int32_t mode, HostFile *file) {
    (void)mode;
    *file = fopen(fileName, "rb");
    return *file ? 1 : 0;
}

static void KXAPI kx_host_close(HostFile file) { fclose((FILE *)file); }

static uint32_t KXAPI kx_host_read(HostFile file, void *buffer, uint32_t count) {
    return (uint32_t)fread(buffer, 1, count, (FILE *)file);
}

/* Positions are 32-bit: files up to 4 GiB. */
static uint32_t KXAPI kx_host_seek(HostFile file, uint32_t position, uint32_t origin) {
    if (fseek((FILE *)file, (long)position, origin == KX_SEEK_CUR ? SEEK_CUR : SEEK_SET) != 0)
        return KX_SEEK_FAILED;
    return (uint32_t)ftell((FILE *)file);
}

/* The plug-in keeps the table's address until KXDLclose_image: it must outlive the image. */
static const HostIoTable kx_stdio = {kx_host_open, kx_host_close, kx_host_read, NULL, kx_host_seek};

/* ---- Little-endian fields of the image-description record and the DIB header ---- */

static inline uint32_t kx_le16(const uint8_t *p) { return p[0] | p[1] << 8; }

static inline uint32_t kx_le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void kx_put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

/* ---- One image ---- */

/* Opens `path`, checks its signature and creates the image (state Initialised). On failure
 * prints why and returns NULL, having closed the file as the contract says: the plug-in has
 * closed it when KXDLinit_image answers STATUS_NO_ROOM, the host closes it otherwise. */
static inline ImageHandle kx_open_image(const char *path) {
    FILE *file = fopen(path, "rb");
    uint8_t signature[8] = {0};
    if (!file || fread(signature, 1, 8, file) != 8 || !kx.verify_img(signature)) {
        fprintf(stderr, "%s: not a readable PNG file\n", path);
        if (file)
            fclose(file);
        return NULL;
    }
    ImageHandle image = NULL;
    int32_t status = kx.init_image(path, &image, file, 0, NULL, &kx_stdio);
    if (status != STATUS_OK) {
        fprintf(stderr, "%s: %s (status %d)\n", path, kx_last_error(), (int)status);
        if (status != STATUS_NO_ROOM)
            fclose(file);
        return NULL;
    }
    return image; /* the file is the image's now: KXDLclose_image closes it */
}

/* What KXDLbuildDIBhead tells the host, and the row size for whole rows. */
struct kx_dib {
    uint8_t *header; /* BITMAPINFOHEADER and colour table: the host's block, see kx_free_dib */
    uint32_t width, height, bitCount, colours, stride, headerBytes;
};

static inline int kx_build_dib(ImageHandle image, struct kx_dib *dib) {
    /* The image-description record: the plug-in writes the header block's address, the width
     * and the height into it and leaves the other bytes alone. */
    uint8_t info[KX_IMAGE_INFO_MIN_SIZE] = {0};
    memset(dib, 0, sizeof *dib);
    int32_t status = kx.build_dib_head(image, info);
    memcpy(&dib->header, info + KX_IMAGE_INFO_DIB_HEADER, sizeof dib->header);
    if (status != STATUS_OK || !dib->header)
        return 0;
    dib->width = kx_le32(info + KX_IMAGE_INFO_WIDTH);
    dib->height = kx_le32(info + KX_IMAGE_INFO_HEIGHT);
    dib->bitCount = kx_le16(dib->header + KX_BIH_BIT_COUNT);
    dib->colours = kx_le32(dib->header + KX_BIH_CLR_USED);
    dib->stride = (uint32_t)(((uint64_t)dib->width * dib->bitCount + 31) / 32 * 4);
    dib->headerBytes = KX_BIH_BYTES + 4 * dib->colours;
    return 1;
}

/* The DIB header block belongs to the host once handed over. */
static inline void kx_free_dib(struct kx_dib *dib) {
    if (!dib->header)
        return;
#ifdef _WIN32
    HGLOBAL handle = GlobalHandle(dib->header);
    GlobalUnlock(handle);
    GlobalFree(handle);
#else
    free(dib->header);
#endif
    dib->header = NULL;
}

/* An image ready for its rows: created over the file, its DIB header built, opened (the
 * Open state). NULL, with a message, when any step fails; nothing is left to free then. */
static inline ImageHandle kx_open_for_rows(const char *path, struct kx_dib *dib) {
    ImageHandle image = kx_open_image(path);
    memset(dib, 0, sizeof *dib);
    if (!image)
        return NULL;
    if (!kx_build_dib(image, dib) || kx.open(image) != STATUS_OK) {
        fprintf(stderr, "%s: cannot prepare the image\n", path);
        kx_free_dib(dib);
        kx.close_image(image);
        return NULL;
    }
    return image;
}

/* The 14-byte BMP file header in front of the DIB header block and the rows. */
static inline void kx_bmp_file_header(uint8_t head[14], const struct kx_dib *dib) {
    memset(head, 0, 14);
    head[0] = 'B', head[1] = 'M';
    kx_put32(head + 2, 14 + dib->headerBytes + dib->height * dib->stride);
    kx_put32(head + 10, 14 + dib->headerBytes);
}

/* Whether the image has the named option (for example "INTERLACE"). */
static inline int kx_has_option(ImageHandle image, const char *name) {
    uint32_t size = 0, type = 0;
    return kx.option_value(image, name, NULL, &type, &size) == STATUS_NO_ROOM;
}

#endif /* KXPNG_HOST_H */
