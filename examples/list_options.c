/*
 * Lists every option of a PNG file and prints its value by its type code: the names come from
 * KXDLOptionNames, each value from KXDLOptionValue, both with the two-call size protocol (ask
 * the size with no buffer, then fetch). Values kept in the file are fetched the same way.
 *
 *   list_options IN.png [PLUGIN]
 *
 * Output, one option a line:  NAME  type 0xTTTTTTTT  LENGTH bytes  VALUE
 */
#include "kxpng_host.h"

static void print_hex(const uint8_t *p, uint32_t n) {
    const uint32_t shown = n < 32 ? n : 32;
    for (uint32_t i = 0; i < shown; ++i)
        printf("%02x", p[i]);
    if (shown < n)
        printf("...");
}

static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

/* A few raw chunks mean something at a glance; everything else is shown as its bytes. */
static void print_raw(const char *name, const uint8_t *p, uint32_t n) {
    if (strcmp(name, "PNG_gAMA") == 0 && n == 4) {
        printf("gamma %.5f", be32(p) / 100000.0);
    } else if (strcmp(name, "PNG_tIME") == 0 && n == 7) {
        printf("%04u-%02u-%02u %02u:%02u:%02u UTC", p[0] << 8 | p[1], p[2], p[3], p[4], p[5], p[6]);
    } else {
        print_hex(p, n);
    }
}

static void print_value(const char *name, uint32_t type, const uint8_t *p, uint32_t n) {
    const uint32_t kind = type & 0xFFFFu;
    if (kind == OPTTYPE_TEXT) {
        printf("\"%.*s\"", (int)(n ? n - 1 : 0), (const char *)p); /* n counts the zero */
    } else if (kind == OPTTYPE_BOOL && n == 1) {
        printf("%s", p[0] ? "true" : "false");
    } else if (kind == OPTTYPE_DWORD && n == 4) {
        /* A packed colour: red in bits 16-23, green in 8-15, blue in 0-7. */
        uint32_t v = kx_le32(p);
        printf("#%02X%02X%02X", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    } else if (kind == OPTTYPE_BYTE && (type & OPTTYPE_ARRAY) && n >= 1) {
        /* TRANSPARENCY_IDX_ARRAY: a count byte, then that many alpha values. */
        printf("%u entries:", p[0]);
        for (uint32_t i = 1; i < n; ++i)
            printf(" %u", p[i]);
    } else if (kind == OPTTYPE_BYTE && n == 1) {
        printf("%u", p[0]);
    } else {
        print_raw(name, p, n);
    }
    if (type & OPTTYPE_IN_FILE)
        printf("  (read from the file)");
}

static int print_option(ImageHandle image, const char *name) {
    uint32_t type = 0, size = 0;
    int32_t status = kx.option_value(image, name, NULL, &type, &size);
    if (status != STATUS_NO_ROOM) {
        fprintf(stderr, "%s: status %d\n", name, (int)status);
        return 0;
    }
    uint8_t *value = malloc(size ? size : 1);
    if (!value)
        return 0;
    status = kx.option_value(image, name, value, &type, &size);
    if (status == STATUS_OK) {
        printf("%-24s type 0x%08X  %6u bytes  ", name, (unsigned)type, (unsigned)size);
        print_value(name, type, value, size);
        printf("\n");
    } else {
        fprintf(stderr, "%s: %s (status %d)\n", name,
                status == STATUS_READ_ERROR ? kx_last_error() : "not read", (int)status);
    }
    free(value);
    return status == STATUS_OK;
}

static int list(const char *path) {
    ImageHandle image = kx_open_image(path);
    if (!image)
        return 1;

    uint32_t size = 0;
    char *names = NULL;
    int ok = kx.option_names(image, NULL, &size) == STATUS_NO_ROOM &&
             (names = malloc(size)) != NULL && kx.option_names(image, names, &size) == STATUS_OK;
    /* "|NAME|NAME|...|": every name between two bars. */
    for (char *name = names ? names + 1 : NULL; ok && name && *name;) {
        char *bar = strchr(name, '|');
        if (!bar)
            break;
        *bar = '\0';
        ok = print_option(image, name);
        name = bar + 1;
    }
    free(names);
    kx.close_image(image);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s IN.png [PLUGIN]\n", argv[0]);
        return 2;
    }
    if (!kx_bind_or_complain(argc == 3 ? argv[2] : NULL))
        return 1;
    return list(argv[1]);
}
