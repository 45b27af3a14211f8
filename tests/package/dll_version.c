/*
 * Reads a DLL's version resource as Windows shows it (GetFileVersionInfo, VerQueryValue) and
 * prints one field a line:
 *   file-version 1.0.0.0
 *   product-version 1.0.0.0
 *   FileVersion 1.0.0
 *   ProductVersion 1.0.0
 *   FileDescription ...
 * Exits 1 when the DLL has no version resource.
 *
 *   dll_version.exe kxpng.dll
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* A name absent from the 040904B0 string table (language 0409, code page 04B0) prints no line and
   leaves the exit code alone. The value found points into info, so info must stay allocated until
   after the printing. */
static void print_string(void *info, const char *name) {
    char path[128];
    char *value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (VerQueryValueA(info, path, (void **)&value, &length) && value)
        printf("%s %s\n", name, value);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dll_version FILE.dll\n");
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    void *info = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* A size of 0 leaves info null, so this one test covers a failed size query, a failed malloc
       and a failed load, in the order that keeps later calls off a null block. The root block "\\"
       yields the fixed numeric fields. */
    if (!info || !GetFileVersionInfoA(argv[1], 0, size, info) ||
        !VerQueryValueA(info, "\\", (void **)&fixed, &length) || !fixed) {
        fprintf(stderr, "%s: no version resource\n", argv[1]);
        return 1;
    }
    const DWORD v[4] = {fixed->dwFileVersionMS, fixed->dwFileVersionLS, fixed->dwProductVersionMS,
                        fixed->dwProductVersionLS};
    printf("file-version %u.%u.%u.%u\n", (unsigned)HIWORD(v[0]), (unsigned)LOWORD(v[0]),
           (unsigned)HIWORD(v[1]), (unsigned)LOWORD(v[1]));
    printf("product-version %u.%u.%u.%u\n", (unsigned)HIWORD(v[2]), (unsigned)LOWORD(v[2]),
           (unsigned)HIWORD(v[3]), (unsigned)LOWORD(v[3]));
    print_string(info, "FileVersion");
    print_string(info, "ProductVersion");
    print_string(info, "FileDescription");
    free(info);
    return 0;
}
