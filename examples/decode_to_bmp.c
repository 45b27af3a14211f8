/*
 * A minimal host of the kxpng plug-in: it gives the plug-in a file through the I/O callbacks,
 * reads the whole image in one request and writes it as a BMP file.
 *
 *   decode_to_bmp IN.png OUT.bmp [PLUGIN]
 *
 * PLUGIN defaults to the library the example was built against (KXPNG_PLUGIN_PATH).
 */
#include "kxpng_host.h"

static int decode(const char *in, const char *out) {
    struct kx_dib dib;
    ImageHandle image = kx_open_for_rows(in, &dib);
    if (!image)
        return 1;

    /* One request for every row, into a zero-filled buffer: simple, and what an interlaced
     * image needs. The rows arrive bottom-up, as a BMP stores them. */
    uint8_t *rows = calloc((size_t)dib.height * dib.stride + 1, 1);
    int ok = rows != NULL;
    if (ok) {
        int32_t status = kx.read_rows(image, rows, dib.height, dib.stride, 0, NULL);
        if (status != STATUS_OK) {
            /* Damaged image data: the rows that decoded are there; show them, but say so. */
            fprintf(stderr, "%s: %s (status %d)\n", in, kx_last_error(), (int)status);
            ok = 0;
        }
    }

    uint8_t head[14];
    kx_bmp_file_header(head, &dib);
    FILE *bmp = rows ? fopen(out, "wb") : NULL;
    int written = bmp && fwrite(head, 1, 14, bmp) == 14 &&
                  fwrite(dib.header, 1, dib.headerBytes, bmp) == dib.headerBytes &&
                  fwrite(rows, dib.stride, dib.height, bmp) == dib.height;
    if (bmp && fclose(bmp) != 0)
        written = 0;
    if (!written) {
        fprintf(stderr, "%s: cannot write\n", out);
        ok = 0;
    }

    free(rows);
    kx_free_dib(&dib);
    kx.close_image(image); /* closes the file too */
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s IN.png OUT.bmp [PLUGIN]\n", argv[0]);
        return 2;
    }
    if (!kx_bind_or_complain(argc == 4 ? argv[3] : NULL))
        return 1;
    return decode(argv[1], argv[2]);
}
