/*
 * A minimal host of the kxpng plug-in: it loads the library at run time, gives it a file
 * through the I/O callbacks and writes the image as a BMP file.
 *
 *   decode_to_bmp IN.png OUT.bmp [PLUGIN]
 *
 * PLUGIN defaults to the library the example was built against (KXPNG_PLUGIN_PATH).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kxpng.h>

#ifdef _WIN32
#include <windows.h>
#define load_library(path) ((void *)LoadLibraryA(path))
#define entry(lib, name) ((void *)GetProcAddress((HMODULE)(lib), name))
#else
#include <dlfcn.h>
#define load_library(path) dlopen(path, RTLD_NOW)
#define entry(lib, name) dlsym(lib, name)
#endif

#ifndef KXPNG_PLUGIN_PATH
#define KXPNG_PLUGIN_PATH "libkxpng.so"
#endif

/* ---- The host's files: stdio behind the callback table ---- */

static int32_t KXAPI host_open(const char *fileName, int32_t mode, HostFile *file) {
    (void)mode;
    *file = fopen(fileName, "rb");
    return *file ? 1 : 0;
}

/* The plug-in closes the host's file itself in a few failure cases; remember it, so as not to
 * close it twice. (One image at a time here; a threaded host keeps this per thread.) */
static HostFile last_closed;

static void KXAPI host_close(HostFile file) {
    last_closed = file;
    fclose((FILE *)file);
}

static uint32_t KXAPI host_read(HostFile file, void *buffer, uint32_t count) {
    return (uint32_t)fread(buffer, 1, count, (FILE *)file);
}

static uint32_t KXAPI host_seek(HostFile file, uint32_t position, uint32_t origin) {
    if (fseek((FILE *)file, (long)position, origin == KX_SEEK_CUR ? SEEK_CUR : SEEK_SET) != 0)
        return KX_SEEK_FAILED;
    return (uint32_t)ftell((FILE *)file);
}

static const HostIoTable io = {host_open, host_close, host_read, NULL, host_seek};

/* ---- The entry points this host uses ---- */

static struct {
    KXDLverify_img_fn verify_img;
    KXDLinit_image_fn init_image;
    KXDLimage_fn open, close_image;
    KXDLbuildDIBhead_fn build_dib_head;
    KXDLread_rows_fn read_rows;
    KXDLerror_string_fn error_string;
} kx;

static int bind_plugin(const char *path) {
    void *lib = load_library(path);
    if (!lib)
        return 0;
    kx.verify_img = (KXDLverify_img_fn)entry(lib, "KXDLverify_img");
    kx.init_image = (KXDLinit_image_fn)entry(lib, "KXDLinit_image");
    kx.open = (KXDLimage_fn)entry(lib, "KXDLopen");
    kx.close_image = (KXDLimage_fn)entry(lib, "KXDLclose_image");
    kx.build_dib_head = (KXDLbuildDIBhead_fn)entry(lib, "KXDLbuildDIBhead");
    kx.read_rows = (KXDLread_rows_fn)entry(lib, "KXDLread_rows");
    kx.error_string = (KXDLerror_string_fn)entry(lib, "KXDLerror_string");
    return kx.verify_img && kx.init_image && kx.open && kx.close_image && kx.build_dib_head &&
           kx.read_rows && kx.error_string;
}

static void free_dib_block(void *block) {
#ifdef _WIN32
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
#else
    free(block);
#endif
}

static uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

/* ---- One image ---- */

static int decode(const char *in, const char *out) {
    FILE *file = fopen(in, "rb");
    uint8_t signature[8] = {0};
    if (!file || fread(signature, 1, 8, file) != 8 || !kx.verify_img(signature)) {
        fprintf(stderr, "%s: not a readable PNG file\n", in);
        if (file)
            fclose(file);
        return 1;
    }

    ImageHandle image = NULL;
    if (kx.init_image(in, &image, file, 0, NULL, &io) != STATUS_OK) {
        char message[256];
        kx.error_string(message, sizeof message);
        fprintf(stderr, "%s: %s\n", in, message);
        if (last_closed != file)
            fclose(file);
        return 1;
    }

    /* The image-description record: the plug-in writes the DIB header block's address, the
     * width and the height into it. */
    uint8_t info[KX_IMAGE_INFO_MIN_SIZE] = {0};
    uint8_t *dib = NULL;
    int ok = kx.open(image) == STATUS_OK && kx.build_dib_head(image, info) == STATUS_OK;
    memcpy(&dib, info + KX_IMAGE_INFO_DIB_HEADER, sizeof dib);
    if (!ok || !dib) {
        fprintf(stderr, "%s: cannot prepare the image\n", in);
        if (dib)
            free_dib_block(dib);
        kx.close_image(image);
        return 1;
    }
    uint32_t width = le32(info + KX_IMAGE_INFO_WIDTH), height = le32(info + KX_IMAGE_INFO_HEIGHT);
    uint32_t bitCount = dib[14] | dib[15] << 8, colours = le32(dib + 32);
    uint32_t stride = (uint32_t)(((uint64_t)width * bitCount + 31) / 32 * 4);
    uint32_t headerBytes = 40 + 4 * colours;

    /* One request for every row, into a zero-filled buffer: simple, and what an interlaced
     * image needs. The rows arrive bottom-up, as a BMP stores them. */
    uint8_t *rows = calloc((size_t)height * stride + 1, 1);
    if (rows)
        kx.read_rows(image, rows, height, stride, 0, NULL);

    uint8_t head[14] = {'B', 'M'};
    put32(head + 2, 14 + headerBytes + height * stride);
    put32(head + 10, 14 + headerBytes);
    FILE *bmp = rows ? fopen(out, "wb") : NULL;
    ok = bmp && fwrite(head, 1, 14, bmp) == 14 && fwrite(dib, 1, headerBytes, bmp) == headerBytes &&
         fwrite(rows, stride, height, bmp) == height;
    if (bmp && fclose(bmp) != 0)
        ok = 0;
    if (!ok)
        fprintf(stderr, "%s: cannot write\n", out);

    free(rows);
    free_dib_block(dib); /* the block is the host's once handed over */
    kx.close_image(image); /* closes the file too */
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s IN.png OUT.bmp [PLUGIN]\n", argv[0]);
        return 2;
    }
    const char *plugin = argc == 4 ? argv[3] : KXPNG_PLUGIN_PATH;
    if (!bind_plugin(plugin)) {
        fprintf(stderr, "cannot load the plug-in %s\n", plugin);
        return 1;
    }
    return decode(argv[1], argv[2]);
}
