/*
 * Reads an image in bands of rows and writes it as a BMP file, each band at its place in the
 * file, so that memory holds one band and not the image. Along the way it shows the two
 * calls that move the decoder:
 *   - after the first band it releases the file with KXDLclose_keep (a host that keeps many
 *     images open does this) and takes it back with KXDLopen: reading goes on with the row
 *     after the last one delivered;
 *   - at the end it goes back with KXDLset_row to a row in the middle, reads one band again,
 *     and checks that it equals what the first pass wrote there.
 * An interlaced image is complete only from one request for all its rows, so it is read that
 * way.
 *
 *   read_in_bands IN.png OUT.bmp [ROWS_PER_BAND] [PLUGIN]
 */
#include "kxpng_host.h"

/* The BMP stores rows bottom-up: image row r is file row height - 1 - r. A band of n rows
 * from row r, which the plug-in delivers bottom-up too, is one block in the file. */
static long band_offset(const struct kx_dib *dib, uint32_t row, uint32_t n) {
    return 14L + dib->headerBytes + (long)(dib->height - row - n) * dib->stride;
}

static int report(int32_t status, const char *path, uint32_t row) {
    if (status == STATUS_OK)
        return 1;
    /* The rows that decoded are in the buffer; the message says what stopped the others. */
    fprintf(stderr, "%s: from row %u: %s (status %d)\n", path, row, kx_last_error(), (int)status);
    return 0;
}

static int read_bands(ImageHandle image, const struct kx_dib *dib, uint32_t band, FILE *bmp,
                      const char *path) {
    uint8_t *rows = calloc((size_t)band * dib->stride + 1, 1);
    if (!rows)
        return 0;
    int ok = 1;
    for (uint32_t row = 0; ok && row < dib->height; row += band) {
        const uint32_t n = dib->height - row < band ? dib->height - row : band;
        ok = report(kx.read_rows(image, rows, n, dib->stride, 0, NULL), path, row) &&
             fseek(bmp, band_offset(dib, row, n), SEEK_SET) == 0 &&
             fwrite(rows, dib->stride, n, bmp) == n;
        if (ok && row == 0) {
            /* Let the file go between two bands; the image, its options and its buffers stay.
             * KXDLopen reopens it through the table's open callback. */
            ok = kx.close_keep(image) == STATUS_OK && report(kx.open(image), path, n);
        }
    }
    free(rows);
    return ok;
}

/* Goes back to `row` and reads one band again: KXDLset_row restarts the image data when it
 * must go back, and the rows come out as the first pass delivered them. */
static int check_restart(ImageHandle image, const struct kx_dib *dib, uint32_t band, FILE *bmp,
                         const char *path) {
    const uint32_t row = dib->height / 2;
    const uint32_t n = dib->height - row < band ? dib->height - row : band;
    uint8_t *again = calloc((size_t)n * dib->stride + 1, 1);
    uint8_t *first = calloc((size_t)n * dib->stride + 1, 1);
    int ok = again && first && kx.set_row(image, row) == STATUS_OK &&
             report(kx.read_rows(image, again, n, dib->stride, 0, NULL), path, row) &&
             fflush(bmp) == 0 && fseek(bmp, band_offset(dib, row, n), SEEK_SET) == 0 &&
             fread(first, dib->stride, n, bmp) == n;
    if (ok && memcmp(again, first, (size_t)n * dib->stride) != 0) {
        fprintf(stderr, "%s: rows %u to %u differ when read again\n", path, row, row + n - 1);
        ok = 0;
    }
    if (ok)
        printf("restart at row %u: %u rows read again, identical\n", row, n);
    free(again);
    free(first);
    return ok;
}

static int convert(const char *in, const char *out, uint32_t band) {
    struct kx_dib dib;
    ImageHandle image = kx_open_for_rows(in, &dib);
    if (!image)
        return 1;

    const int interlaced = kx_has_option(image, "INTERLACE");
    if (interlaced || band == 0 || band > dib.height)
        band = dib.height;

    uint8_t head[14];
    kx_bmp_file_header(head, &dib);
    FILE *bmp = fopen(out, "w+b");
    int ok = bmp && fwrite(head, 1, 14, bmp) == 14 &&
             fwrite(dib.header, 1, dib.headerBytes, bmp) == dib.headerBytes &&
             read_bands(image, &dib, band, bmp, in);
    if (ok)
        printf("%s: %u x %u, %u bits per pixel, %u rows per band%s\n", in, dib.width, dib.height,
               dib.bitCount, band, interlaced ? " (interlaced: one request)" : "");
    if (ok && !interlaced && dib.height > 1)
        ok = check_restart(image, &dib, band, bmp, in);
    if (bmp && fclose(bmp) != 0)
        ok = 0;

    kx_free_dib(&dib);
    kx.close_image(image);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s IN.png OUT.bmp [ROWS_PER_BAND] [PLUGIN]\n", argv[0]);
        return 2;
    }
    uint32_t band = argc >= 4 ? (uint32_t)strtoul(argv[3], NULL, 10) : 16;
    if (!kx_bind_or_complain(argc == 5 ? argv[4] : NULL))
        return 1;
    return convert(argv[1], argv[2], band);
}
