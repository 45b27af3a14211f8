/*
 * kxpng.h - the interface a host compiles against to drive the kxpng PNG reader plug-in.
 *
 * The plug-in is loaded at run time (kxpng.dll on Windows, libkxpng.so on POSIX) and driven
 * through seventeen exported entry points. A host:
 *
 *   1. may call KXDLverify_img on the first 8 bytes of a file;
 *   2. opens the file itself and calls KXDLinit_image with the position of the PNG stream in it
 *      and a HostIoTable through which the plug-in reads every byte;
 *   3. calls KXDLbuildDIBhead (DIB header and colour table) and KXDLopen;
 *   4. calls KXDLread_rows for bands of rows, bottom-up in DIB order (KXDLset_row to move);
 *   5. lists and reads metadata with KXDLOptionNames / KXDLOptionValue at any time;
 *   6. may call KXDLclose_keep to release the file and KXDLopen to reopen it;
 *   7. calls KXDLclose_image once, last.
 *
 * Every entry point returns a 32-bit status (STATUS_*). A failure that has a message also
 * stores an error code (ERR_*) in the calling thread's error slot; KXDLerror_string
 * loads its text. Nothing the plug-in does throws across this interface.
 */
#ifndef KXPNG_H
#define KXPNG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KXAPI __stdcall
#else
#define KXAPI
#endif

#if defined(KXPNG_BUILDING)
#if defined(_WIN32)
#define KXPNG_EXPORT
#else
#define KXPNG_EXPORT __attribute__((visibility("default")))
#endif
#else
#define KXPNG_EXPORT
#endif

/* ---- Handles ------------------------------------------------------------------------------ */

/* One image. Opaque to the host; a null, freed or invented handle is refused with
 * STATUS_BAD_HANDLE and error ERR_BAD_HANDLE by every per-image entry point. */
typedef void *ImageHandle;

/* The host's handle of an open file: pointer-sized, 0 for "no file". The plug-in only hands it
 * back to the host's callbacks. */
typedef void *HostFile;

/* ---- Host I/O callbacks ------------------------------------------------------------------- */

/* Origins for HostIoTable.seek. */
#define KX_SEEK_SET 0u /* from the start of the file */
#define KX_SEEK_CUR 1u /* from the current position; (0, KX_SEEK_CUR) asks the position */

#define KX_SEEK_FAILED 0xFFFFFFFFu

/* Five pointer-sized slots, in this order. The table must stay valid and unchanged until
 * KXDLclose_image; the plug-in keeps the pointer, not a copy. Callbacks run on the thread that
 * called the entry point. */
typedef struct HostIoTable {
    /* Reopen fileName (as passed to KXDLinit_image); mode is always 0. Return 1 with the handle
     * stored in *file; any other result is failure, and *file must then still be 0. */
    int32_t(KXAPI *open)(const char *fileName, int32_t mode, HostFile *file);
    /* Close the file; the plug-in never uses the handle again. */
    void(KXAPI *close)(HostFile file);
    /* Read up to count bytes at the current position; return the count placed, 0 for none.
     * A result larger than count (such as (uint32_t)-1) is taken as a failed read. */
    uint32_t(KXAPI *read)(HostFile file, void *buffer, uint32_t count);
    /* Never called. */
    void *reserved;
    /* Move to position counted from origin (KX_SEEK_SET or KX_SEEK_CUR); return the new
     * position from the start of the file, or KX_SEEK_FAILED. The plug-in finds chunks by the
     * positions returned: a seek that answers 0 on success (as fseek does) is refused with
     * STATUS_READ_ERROR. */
    uint32_t(KXAPI *seek)(HostFile file, uint32_t position, uint32_t origin);
} HostIoTable;

/* ---- Status codes (results of the entry points) ------------------------------------------- */

#define STATUS_OK 1            /* success */
#define STATUS_READ_ERROR 3    /* a read through the host failed or came up short (error 2) */
#define STATUS_OPEN_ERROR 4    /* the host failed to reopen the file (error 1) */
#define STATUS_NOT_AVAILABLE 5 /* what was asked for does not exist */
#define STATUS_NO_ROOM 6       /* out of memory, or the caller's buffer is missing/too small */
#define STATUS_BAD_HANDLE 8    /* the image handle is not valid (error 4) */
#define STATUS_NOT_PERFORMED 9 /* the operation was not carried out */
#define STATUS_NO_OPTIONS 29   /* no option store, or no size was passed */
#define STATUS_BAD_BUFFER 36   /* the caller's buffer is not writable */

/* ---- Error codes (the per-thread error slot; also the ids of their messages) --------------- */

#define ERR_NONE 0
#define ERR_OPEN 1               /* "Cannot open file." */
#define ERR_READ 2               /* "Error reading from file." */
#define ERR_NO_MEMORY 3          /* "Unable to allocate memory for image." */
#define ERR_BAD_HANDLE 4         /* "Invalid image handle." */
#define ERR_UNEXPECTED_END 5     /* message only; never recorded */
#define ERR_PRINT 6              /* message only; never recorded */
#define ERR_BAD_HEADER 7         /* message only; never recorded */
#define ERR_BAD_VERSION 8        /* message only; never recorded */
#define ERR_INTERLACE_READ 9     /* message only; never recorded */

/* String 1000 of the library's string table: "PNG Images~*.png~", a file-type description and
 * its file-name pattern, each followed by a tilde. */
#define KX_STRING_FILE_TYPES 1000

/* ---- Option type codes -------------------------------------------------------------------- */

#define OPTTYPE_RAW 0x00000001u     /* bytes exactly as they stand in the file */
#define OPTTYPE_BYTE 0x00000004u    /* unsigned 8-bit number(s) */
#define OPTTYPE_DWORD 0x00000010u   /* one unsigned 32-bit number, little-endian */
#define OPTTYPE_TEXT 0x00000100u    /* zero-terminated text; the length counts the zero */
#define OPTTYPE_BOOL 0x00000200u    /* one byte, 1 for true */
#define OPTTYPE_IN_FILE 0x00020000u /* the data was read from the file when asked for */
#define OPTTYPE_BIT30 0x40000000u   /* marks gamma, chromaticity, sBIT, histogram, transparency */
#define OPTTYPE_ARRAY 0x80000000u   /* a sequence of elements of the base kind */

/* The reference recorded for a long chunk whose data stays in the file. KXDLOptionValue reads
 * the data itself and delivers it; the host sees this record only as the first 12 bytes of its
 * buffer after a failed read. All fields little-endian. */
#define OPTION_FILE_REF_MAGIC 0x321EE123u
typedef struct OptionFileRef {
    uint32_t magic;    /* OPTION_FILE_REF_MAGIC */
    uint32_t length;   /* data bytes in the file */
    uint32_t position; /* absolute file position of the first data byte */
} OptionFileRef;

/* ---- The host's image-description record (written by KXDLbuildDIBhead) --------------------- */

/* At least this many bytes. Only the fields below are written; every other byte is left. */
#define KX_IMAGE_INFO_MIN_SIZE 132
#define KX_IMAGE_INFO_DIB_HEADER 8 /* pointer: the DIB header block (BITMAPINFOHEADER + colours) */
#define KX_IMAGE_INFO_ZERO 16      /* 32-bit: always 0 */
#define KX_IMAGE_INFO_WIDTH 20     /* 32-bit: width in pixels */
#define KX_IMAGE_INFO_HEIGHT 24    /* 32-bit: height in pixels */
#define KX_IMAGE_INFO_ONE 128      /* 32-bit: always 1 */

/* The DIB header block: a 40-byte BITMAPINFOHEADER, biClrUsed RGBQUAD entries (blue, green,
 * red, 0), then 4 zero bytes. It belongs to the host once returned. On Windows it is a locked
 * movable global memory block (release with GlobalHandle/GlobalUnlock/GlobalFree); on POSIX it
 * comes from the C allocator and the host releases it with free(). */

/* The DIB row size the host passes as stride for whole rows: ((width * biBitCount + 31) / 32) * 4. */

/* ---- Entry points (ordinals in resources/exports.txt) ------------------------------------- */

/* 2: always 1. Neither tests nor uses the handle. */
KXPNG_EXPORT int32_t KXAPI KXDLset_ext(ImageHandle image, const char *text);

/* 3: create an image. The file must be open; startOffset is where the 8-byte PNG signature
 * begins. reserved is not read. On failure *image is null: status 3 (error 2) when the stream
 * ends before its IEND chunk, 6 (error 3) when memory runs out. */
KXPNG_EXPORT int32_t KXAPI KXDLinit_image(const char *fileName, ImageHandle *image, HostFile file,
                                          uint32_t startOffset, void *reserved,
                                          const HostIoTable *io);

/* 4: free the image (closing the file if it is open). The handle is invalid afterwards. */
KXPNG_EXPORT int32_t KXAPI KXDLclose_image(ImageHandle image);

/* 5: position the file at the image data, reopening it through io->open if it was closed
 * (status 4, error 1, when that fails; status 3, error 2, when io->seek does not report the
 * position asked for). */
KXPNG_EXPORT int32_t KXAPI KXDLopen(ImageHandle image);

/* 6: close the file and rewind the decoder, keeping the image; reading goes on after the next
 * KXDLopen with the row that follows the last one delivered. */
KXPNG_EXPORT int32_t KXAPI KXDLclose_keep(ImageHandle image);

/* 7: deliver the next `rows` rows. buffer holds `rows` rows of `stride` bytes in bottom-up
 * order: its last row receives the first row of the request. sourceOffset skips into each
 * decoded row (0 for whole rows; must be 0 for an interlaced image, which must be read in one
 * request covering all rows into a zero-filled buffer). Returns 1 even when the image data ends
 * early: the rows not reached keep the buffer's bytes. Rows of the request past the image's last
 * row are not touched at all. */
KXPNG_EXPORT int32_t KXAPI KXDLread_rows(ImageHandle image, void *buffer, uint32_t rows,
                                         uint32_t stride, uint32_t sourceOffset, void *reserved);

/* 8: choose the first row of the next request (moving back restarts the image data; status 3,
 * error 2, when io->seek then does not report the position asked for). */
KXPNG_EXPORT int32_t KXAPI KXDLset_row(ImageHandle image, uint32_t row);

/* 9: write the DIB header block's address, width and height into imageInfo (see above) and
 * prepare row reading. 6 when memory runs out. */
KXPNG_EXPORT int32_t KXAPI KXDLbuildDIBhead(ImageHandle image, void *imageInfo);

/* 11: the plug-in does not print; always 5. */
KXPNG_EXPORT int32_t KXAPI KXDLprint(void);

/* 13: the plug-in does not render; always 0. */
KXPNG_EXPORT int32_t KXAPI KXDLrender(void);

/* 14: load the message of the calling thread's last error into buffer (at most size - 1
 * characters and a zero byte; an empty text when no error has been recorded). Always 1. */
KXPNG_EXPORT int32_t KXAPI KXDLerror_string(char *buffer, int32_t size);

/* 15: the constant text "PNG File Reader V1.0", at the same address for the library's life. */
KXPNG_EXPORT const char *KXAPI KXDLget_ver(void);

/* 16: 1 for a valid handle; writes nothing. */
KXPNG_EXPORT int32_t KXAPI KXDLimg_name(ImageHandle image);

/* 18: no escapes are handled; always 9. */
KXPNG_EXPORT int32_t KXAPI KXDLescape(void);

/* 22: 1 when the 8 bytes at `bytes` are the PNG signature, else 0. */
KXPNG_EXPORT int32_t KXAPI KXDLverify_img(const void *bytes);

/* 23: write "|NAME|NAME|...|" and a zero byte. Call with a null buffer first: status 6 returns
 * the capacity needed in *size. */
KXPNG_EXPORT int32_t KXAPI KXDLOptionNames(ImageHandle image, char *buffer, uint32_t *size);

/* 24: copy one option's value and its type code. Status 6 returns the capacity needed in *size
 * (and the type in *typeOut); 5 when there is no such option (*size 0); 3 with error 2 when a
 * value that lies in the file cannot be read. */
KXPNG_EXPORT int32_t KXAPI KXDLOptionValue(ImageHandle image, const char *name, void *buffer,
                                           uint32_t *typeOut, uint32_t *size);

/* Pointer types for hosts that resolve the entry points at run time. */
typedef int32_t(KXAPI *KXDLset_ext_fn)(ImageHandle, const char *);
typedef int32_t(KXAPI *KXDLinit_image_fn)(const char *, ImageHandle *, HostFile, uint32_t, void *,
                                          const HostIoTable *);
typedef int32_t(KXAPI *KXDLimage_fn)(ImageHandle); /* close_image, open, close_keep, img_name */
typedef int32_t(KXAPI *KXDLread_rows_fn)(ImageHandle, void *, uint32_t, uint32_t, uint32_t, void *);
typedef int32_t(KXAPI *KXDLset_row_fn)(ImageHandle, uint32_t);
typedef int32_t(KXAPI *KXDLbuildDIBhead_fn)(ImageHandle, void *);
typedef int32_t(KXAPI *KXDLnoarg_fn)(void); /* print, render, escape */
typedef int32_t(KXAPI *KXDLerror_string_fn)(char *, int32_t);
typedef const char *(KXAPI *KXDLget_ver_fn)(void);
typedef int32_t(KXAPI *KXDLverify_img_fn)(const void *);
typedef int32_t(KXAPI *KXDLOptionNames_fn)(ImageHandle, char *, uint32_t *);
typedef int32_t(KXAPI *KXDLOptionValue_fn)(ImageHandle, const char *, void *, uint32_t *,
                                           uint32_t *);

#ifdef __cplusplus
}
#endif

#endif /* KXPNG_H */
