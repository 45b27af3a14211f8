/*
 * kxpng.h - the interface a host compiles against to drive the kxpng PNG reader plug-in.
 *
 * The plug-in is loaded at run time (kxpng.dll on Windows; libkxpng.so.1 on POSIX, the name its
 * SONAME gives; KXPNG_LIBRARY_FILE names it) or linked (kxpng.lib / libkxpng.dll.a, -lkxpng),
 * and driven through seventeen exported entry points. docs/host-guide.md (installed under
 * share/doc/kxpng/, from the Debian package libkxpng-dev under /usr/share/doc/libkxpng-dev/)
 * walks through a host; docs/options.md lists every option; docs/damaged-files.md says what
 * damage does.
 *
 * CALLING ORDER, for one image (after an arrow, the state a step leaves the image in):
 *
 *   1. KXDLverify_img on the first 8 bytes of the file (optional; it takes no image).
 *   2. KXDLinit_image: the host has opened the file, and passes the position of the PNG
 *      signature in it (see FILE POSITION) and a HostIoTable through which the plug-in reads
 *      every byte                                                          -> Initialised.
 *   3. KXDLopen: positions the file at the image data                       -> Open.
 *   4. KXDLbuildDIBhead: the DIB header, the colour table, the width and height; it also
 *      prepares row reading. Steps 3 and 4 may come in either order, and both must come
 *      before the first KXDLread_rows.
 *   5. KXDLread_rows for bands of rows, bottom-up in DIB order, as often as needed;
 *      KXDLset_row chooses the first row of the next request. The option queries,
 *      KXDLOptionNames and KXDLOptionValue, may be made at any time after step 2.
 *   6. Optionally KXDLclose_keep, which releases the file and keeps the image -> Closed;
 *      then KXDLopen, which reopens it through io->open                      -> Open,
 *      and reading goes on with the row after the last one delivered.
 *   7. KXDLclose_image, once, last: it closes the file if it is open and frees the image.
 *
 * FILE POSITION. KXDLinit_image does not start where the file stands: it seeks (io->seek from
 * the start) to startOffset + 8, just past the 8-byte signature, and walks the chunks from
 * there. startOffset is the absolute position of the signature's first byte: 0 for a PNG file,
 * more for a PNG stream inside a larger file. The signature is not checked (KXDLverify_img
 * checks it). Once KXDLinit_image has succeeded, and until KXDLclose_keep or KXDLclose_image,
 * the file's position is the plug-in's: KXDLread_rows reads on from where the last call left
 * the file, so a host that moves the file between calls puts it back before the next one.
 *
 * THREADS AND LOCKS. The plug-in starts no threads unless the host sets KXPNG_THREADS in the
 * process's environment (a number of threads, 2 to 64, the calling thread included; or "auto"
 * for every core the process may run on), and then only to decode a large image (4 MiB of rows
 * and more, from 256 KiB of image data and more and at least a byte of it for every 16 bytes of
 * rows, for a request of 8 MiB of rows and more or of the whole image): KXDLread_rows joins them
 * before it returns, so no thread of the plug-in runs while the host is outside a call, and none is
 * started or joined by the library's start-up or shut-down. The variable is read as each image's
 * decoder is made (KXDLbuildDIBhead). Rows, statuses and errors are those of one thread, whatever
 * the count (but for a host read that fails once and succeeds when asked again after a rewind: the
 * read-ahead may have met it earlier, docs/host-guide.md); with threads an image holds up to 32 MiB
 * more (and reads the file further ahead, on the calling thread) while a request runs. Every entry
 * point does its work, host callbacks included, on the thread that calls it: the host's callbacks
 * run on no other thread. Calls on different images may run on different threads at the same time:
 * images share no state, and each thread has its own LastError. Calls on one image must not overlap
 * (option queries included: a value fetched from the file moves the file position); nothing in the
 * plug-in serialises them, the host does. The one thing images share is the memory they come from,
 * and only that is locked: on POSIX the plug-in's table of memory-block handles takes a mutex while
 * a block is allocated or freed; on Windows the kernel's global-memory functions (GlobalAlloc,
 * GlobalLock and the others, called for every image) take the process heap's lock; the C++ heap
 * locks as it does in any program. Each of these locks is held only inside one such call: never
 * while a host callback runs, never past an entry point's return. So a call may wait a moment for
 * another thread's memory call, never for another image's decoding, and a host callback may take
 * any lock of the host's. KXDLverify_img, KXDLget_ver and KXDLerror_string may be called from any
 * thread at any time.
 *
 * WHO CLOSES THE FILE. After KXDLinit_image returns STATUS_OK the file belongs to the image:
 * the plug-in closes it through io->close in KXDLclose_keep or KXDLclose_image, and the host
 * must not close it. When KXDLinit_image fails, *image is null and:
 *   - STATUS_NO_ROOM (6, error 3): the plug-in has already closed the file through io->close;
 *   - any other status (STATUS_READ_ERROR, 3, with error 2 or 7): the file is still open and
 *     the host closes it.
 *
 * STATUS AND ERRORS. Every entry point returns a 32-bit status (STATUS_*; the table below says
 * which entry point returns which, and when). Some failures also record an error code
 * (ERR_*) in the calling thread's error slot, LastError; KXDLerror_string loads its message.
 * LastError starts at 0 on every thread, is written only by a failure that records an error,
 * and is never cleared: successful calls, and failures that record nothing (statuses 5, 9, 29,
 * 36, and 6 from KXDLbuildDIBhead or an option query), leave it as it was. KXDLerror_string
 * can therefore show the message of an older failure on the same thread. Read it right after
 * a call whose status records an error, and only then. Errors never cross threads. Nothing
 * the plug-in does throws across this interface.
 */
#ifndef KXPNG_H
#define KXPNG_H

#include <stddef.h>
#include <stdint.h>

#include "kxpng_version.h" /* KXPNG_VERSION_MAJOR, _MINOR, _PATCH, KXPNG_VERSION_STRING */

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

/* One image. Opaque to the host; a null, freed or invented handle, or one that names an
 * internal block of the plug-in rather than an image, is refused with STATUS_BAD_HANDLE and
 * error ERR_BAD_HANDLE by every per-image entry point (all but KXDLset_ext), touching
 * nothing. */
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

/* Status                  When                                                     Error recorded
 * 1 STATUS_OK             success; KXDLset_ext and KXDLerror_string always         none
 * 3 STATUS_READ_ERROR     KXDLinit_image: the stream ends before its IEND chunk,   2
 *                           or a chunk header cannot be read in full
 *                         KXDLinit_image: invalid image header (IHDR)              7
 *                         KXDLread_rows: the image data ends early, is corrupt,    5 (9 for an
 *                           fails its check, or a row has a filter type of 5 or       interlaced
 *                           more (docs/damaged-files.md); the rows that decoded       image)
 *                           are delivered, the others keep the buffer's bytes
 *                         KXDLOptionValue: a value kept in the file cannot be read 2
 * 4 STATUS_OPEN_ERROR     KXDLopen: io->open failed to reopen the file             1
 * 5 STATUS_NOT_AVAILABLE  KXDLOptionValue: no option of that name (*size 0);       none
 *                           KXDLprint always
 * 6 STATUS_NO_ROOM        KXDLinit_image: out of memory, or rows too long to       3
 *                           decode (the plug-in has closed the file)
 *                         KXDLread_rows: the inflater ran out of memory            3
 *                         KXDLbuildDIBhead: a block could not be allocated         none
 *                         option queries: no buffer, or it is too small; *size     none
 *                           receives the size needed
 * 8 STATUS_BAD_HANDLE     any entry point taking an ImageHandle (not KXDLset_ext): 4
 *                           a null, freed or invented handle, or an internal one
 * 9 STATUS_NOT_PERFORMED  KXDLescape always                                        none
 * 29 STATUS_NO_OPTIONS    option queries: the image has no option store (*size 0), none
 *                           or size is null
 * 36 STATUS_BAD_BUFFER    option queries: the buffer is not writable for *size     none
 *                           bytes
 * KXDLrender returns 0, KXDLverify_img 1 or 0, KXDLget_ver a text. */
#define STATUS_OK 1
#define STATUS_READ_ERROR 3
#define STATUS_OPEN_ERROR 4
#define STATUS_NOT_AVAILABLE 5
#define STATUS_NO_ROOM 6
#define STATUS_BAD_HANDLE 8
#define STATUS_NOT_PERFORMED 9
#define STATUS_NO_OPTIONS 29
#define STATUS_BAD_BUFFER 36

/* ---- Error codes (the per-thread error slot; also the ids of their messages) --------------- */

/* The calling thread's last recorded error (never cleared; see LastError above). Each code is
 * also the id of its message in the library's string table, which KXDLerror_string loads. */
#define ERR_NONE 0 /* nothing recorded yet on this thread: KXDLerror_string gives "" */
#define ERR_OPEN 1 /* "Cannot open file."                     KXDLopen, status 4 */
#define ERR_READ                                                                                   \
    2 /* "Error reading from file."              KXDLinit_image,                                   \
                                                 KXDLOptionValue, status 3 */
#define ERR_NO_MEMORY                                                                              \
    3                        /* "Unable to allocate memory for image."  KXDLinit_image,            \
                                                                        KXDLread_rows, status 6 */
#define ERR_BAD_HANDLE 4     /* "Invalid image handle."                 status 8 */
#define ERR_UNEXPECTED_END 5 /* "Unexpected End of PNG File reached."   KXDLread_rows, status 3 */
#define ERR_PRINT                                                                                  \
    6                    /* "Kestrix Internal Error: Tried to print PNG file from DLL."            \
                            message only; never recorded */
#define ERR_BAD_HEADER 7 /* "Invalid PNG header information."       KXDLinit_image, status 3 */
#define ERR_BAD_VERSION                                                                            \
    8 /* "Unsupported PNG version."              message only; never                               \
                                                 recorded */
#define ERR_INTERLACE_READ                                                                         \
    9 /* "Error - unable to read a portion of an interlaced PNG file."                             \
         KXDLread_rows on an interlaced image, status 3 */

/* String 1000 of the library's string table: "PNG Images~*.png~", a file-type description and
 * its file-name pattern, each followed by a tilde. */
#define KX_STRING_FILE_TYPES 1000

/* ---- Option type codes -------------------------------------------------------------------- */

/* Options are the file's metadata as named, typed values; docs/options.md lists every name, its
 * type code, length and source chunk. A type code is a base kind in the low bits and flags in
 * the high bits: test the kind with (type & 0xFFFF), the flags with their bits. */

#define OPTTYPE_RAW 0x00000001u     /* bytes exactly as they stand in the file */
#define OPTTYPE_BYTE 0x00000004u    /* unsigned 8-bit number(s) */
#define OPTTYPE_DWORD 0x00000010u   /* one unsigned 32-bit number, little-endian */
#define OPTTYPE_TEXT 0x00000100u    /* zero-terminated text; the length counts the zero */
#define OPTTYPE_BOOL 0x00000200u    /* one byte, 1 for true */
#define OPTTYPE_IN_FILE 0x00020000u /* the data was read from the file when asked for */
#define OPTTYPE_BIT30 0x40000000u   /* marks gamma, chromaticity, sBIT, histogram, transparency */
#define OPTTYPE_ARRAY 0x80000000u   /* a sequence of elements of the base kind */

/* A packed colour (the options BACKGROUND and TRANSPARENCY_RGB) is an OPTTYPE_DWORD holding
 * 0x00RRGGBB: red in bits 16-23, green in bits 8-15, blue in bits 0-7, and 0 in bits 24-31.
 * Little-endian like every DWORD, its four bytes in the buffer are blue, green, red, 0: the
 * order of an RGBQUAD of the colour table. */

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
 * comes from the C allocator and the host releases it with free().
 *
 * The BITMAPINFOHEADER's fields, for hosts without the Windows headers: byte offsets into the
 * block, every field little-endian. */
#define KX_BIH_SIZE 0              /* biSize, 32-bit: 40, the header's own size */
#define KX_BIH_WIDTH 4             /* biWidth, signed 32-bit: the width in pixels */
#define KX_BIH_HEIGHT 8            /* biHeight, signed 32-bit: the height; positive, bottom-up */
#define KX_BIH_PLANES 12           /* biPlanes, 16-bit: 1 */
#define KX_BIH_BIT_COUNT 14        /* biBitCount, 16-bit: 1, 4, 8, 24 or 32 (PIXEL FORMATS) */
#define KX_BIH_COMPRESSION 16      /* biCompression, 32-bit: 0, BI_RGB */
#define KX_BIH_SIZE_IMAGE 20       /* biSizeImage, 32-bit: 0 */
#define KX_BIH_X_PELS_PER_METER 24 /* biXPelsPerMeter, signed 32-bit: pHYs in metres, else 0 */
#define KX_BIH_Y_PELS_PER_METER 28 /* biYPelsPerMeter, signed 32-bit: the same, vertically */
#define KX_BIH_CLR_USED 32         /* biClrUsed, 32-bit: the colour table's entries */
#define KX_BIH_CLR_IMPORTANT 36    /* biClrImportant, 32-bit: 0 */
#define KX_BIH_BYTES 40            /* where the colour table begins: 4 bytes an entry */

/* The DIB row size the host passes as stride for whole rows: ((width * biBitCount + 31) / 32) * 4.
 *
 * PIXEL FORMATS. Rows arrive bottom-up (the first row of a request in the last row of its
 * buffer) in the format biBitCount names. Samples of 16 bits keep their high byte (the first
 * in the file), without rounding. Colour order is the DIB's: blue, green, red (, alpha).
 *
 *   colour type        bit depth  biBitCount  biClrUsed   each pixel, in memory order
 *   0 grey             1          1           2           the bit (palette black, white)
 *   0 grey             2          4           16          the value v widened to 4 bits as
 *                                                         5 * v (0, 5, 10, 15); the grey
 *                                                         palette, entry i = 17 * i, shows
 *                                                         them as 0, 85, 170, 255
 *   0 grey             4          4           16          the value (palette 17 * i)
 *   0 grey             8, 16      8           256         the value (palette i, i, i)
 *   2 RGB              8, 16      24          0           blue, green, red
 *   3 palette          1, 4, 8    1, 4, 8     PLTE count  the index
 *   3 palette          2          4           PLTE count  the index (0 to 3) as a 4-bit index
 *   4 grey with alpha  8, 16      32          0           grey, grey, grey, alpha
 *   6 RGB with alpha   8, 16      32          0           blue, green, red, alpha
 *
 * Pixels below 8 bits are packed with the leftmost pixel in the most significant bits. The
 * colour table is the file's palette (PLTE entries as blue, green, red, 0) for colour type 3
 * and a grey ramp for colour type 0. Alpha is passed through unchanged (not premultiplied, not
 * applied to a background); transparency (tRNS), gamma, chromaticities, significant bits and
 * the background colour never change a delivered byte: they are options. The bytes of a row
 * after its last pixel, up to stride, are not part of the image. */

/* ---- Entry points (ordinals in resources/exports.txt) ------------------------------------- */

/* 2: always 1. Neither tests nor uses the handle. */
KXPNG_EXPORT int32_t KXAPI KXDLset_ext(ImageHandle image, const char *text);

/* 3: create an image: reads every chunk from the signature to IEND through io, records the
 * options, and leaves the image Initialised. The file must be open; startOffset is where the
 * 8-byte PNG signature begins (the file may hold other data before it). reserved is not read.
 * io and fileName must stay valid until KXDLclose_image. On failure *image is null and:
 *   3, error 2: the stream ends before its IEND chunk (the file stays open: the host closes it);
 *   3, error 7: the image header is invalid (docs/damaged-files.md; the file stays open);
 *   6, error 3: memory ran out, or the rows are too long to decode (the plug-in has closed
 *      the file). */
KXPNG_EXPORT int32_t KXAPI KXDLinit_image(const char *fileName, ImageHandle *image, HostFile file,
                                          uint32_t startOffset, void *reserved,
                                          const HostIoTable *io);

/* 4: free the image (closing the file if it is open). The handle is invalid afterwards. */
KXPNG_EXPORT int32_t KXAPI KXDLclose_image(ImageHandle image);

/* 5: position the file at the image data, reopening it through io->open if it was closed
 * (status 4, error 1, when that fails: the image stays Closed and a later KXDLopen may try
 * again; status 3, error 2, when io->seek does not report the position asked for). Needed
 * before the first KXDLread_rows and after every KXDLclose_keep. */
KXPNG_EXPORT int32_t KXAPI KXDLopen(ImageHandle image);

/* 6: close the file (io->close) and rewind the decoder, keeping the image, its header, DIB
 * header, options and buffers; the image is Closed. Reading goes on after the next KXDLopen
 * with the row that follows the last one delivered (the plug-in decodes again from the first
 * image-data chunk and drops the rows before it). Options kept in the file cannot be fetched
 * while the image is Closed. */
KXPNG_EXPORT int32_t KXAPI KXDLclose_keep(ImageHandle image);

/* 7: deliver the next `rows` rows, starting at the row after the last one delivered (or at the
 * row KXDLset_row chose). buffer holds `rows` rows of `stride` bytes in bottom-up order: its
 * last row receives the first row of the request. A request that reaches past the image's last
 * row delivers the rows up to it and touches no row of the buffer past them. sourceOffset
 * skips into each decoded row: 0 for whole rows.
 * Needs KXDLbuildDIBhead and KXDLopen first; before them nothing is delivered.
 * An interlaced image (option "INTERLACE") is complete only from one request that covers all
 * its rows, into a zero-filled buffer, with sourceOffset 0.
 * Returns 1; 3 with error 5 (9 for an interlaced image) when the image data ends early, is
 * damaged, or a row has a filter type of 5 or more (PNG defines 0 to 4), and later requests
 * report the same until KXDLset_row or KXDLclose_keep rewinds; 6 with error 3 when the
 * inflater runs out of memory. A request that fails delivers the rows decoded before the
 * fault, and every row of the buffer it did not deliver keeps the bytes the host put there (a
 * zero-filled buffer shows them black); in an interlaced image the pixels of the pass rows
 * decoded before the fault are in place, and every other byte keeps the host's. */
KXPNG_EXPORT int32_t KXAPI KXDLread_rows(ImageHandle image, void *buffer, uint32_t rows,
                                         uint32_t stride, uint32_t sourceOffset, void *reserved);

/* 8: choose the first row of the next request (row 0 is the image's top row). Moving forward
 * skips rows (they are decoded and dropped); moving back, row 0, and any call on an
 * interlaced image restart the image data from its first chunk. 1 for a valid handle, or 3
 * with error 2 when a restart's io->seek does not report the position asked for. */
KXPNG_EXPORT int32_t KXAPI KXDLset_row(ImageHandle image, uint32_t row);

/* 9: write the DIB header block's address, width and height into imageInfo (see above) and
 * prepare row reading; every call hands the host a new block. 6 when memory runs out (no
 * error recorded). Works in every state. */
KXPNG_EXPORT int32_t KXAPI KXDLbuildDIBhead(ImageHandle image, void *imageInfo);

/* 11: the plug-in does not print; always 5. */
KXPNG_EXPORT int32_t KXAPI KXDLprint(void);

/* 13: the plug-in does not render; always 0. */
KXPNG_EXPORT int32_t KXAPI KXDLrender(void);

/* 14: load the message of the calling thread's last recorded error into buffer (at most
 * size - 1 characters and a zero byte; an empty text when no error has been recorded). The
 * error may be older than the last call: see LastError at the top. Always 1. */
KXPNG_EXPORT int32_t KXAPI KXDLerror_string(char *buffer, int32_t size);

/* 15: the constant text "PNG File Reader V1.0", at the same address for the library's life.
 * It names the interface, not the release: the release is KXPNG_VERSION_STRING. */
KXPNG_EXPORT const char *KXAPI KXDLget_ver(void);

/* 16: 1 for a valid handle; writes nothing. */
KXPNG_EXPORT int32_t KXAPI KXDLimg_name(ImageHandle image);

/* 18: no escapes are handled; always 9. */
KXPNG_EXPORT int32_t KXAPI KXDLescape(void);

/* 22: 1 when the 8 bytes at `bytes` are the PNG signature, else 0. */
KXPNG_EXPORT int32_t KXAPI KXDLverify_img(const void *bytes);

/* 23: write "|NAME|NAME|...|" and a zero byte, names in unsigned byte order. Call with a null
 * buffer first: status 6 returns the capacity needed in *size; a call with that capacity
 * returns 1 and leaves *size as passed. Works in every state. */
KXPNG_EXPORT int32_t KXAPI KXDLOptionNames(ImageHandle image, char *buffer, uint32_t *size);

/* 24: copy one option's value and its type code. Status 6 returns the capacity needed in *size
 * (and the type in *typeOut); 1 copies the value and sets *size to its length; 5 when there is
 * no such option (*size 0). A value kept in the file (type with OPTTYPE_IN_FILE) is read from
 * it now, the file position put back afterwards: the image must be Initialised or Open, the
 * capacity asked for is at least 12, and 3 with error 2 means it could not be read (the buffer
 * then starts with the OptionFileRef). Text arrives with its terminating zero. */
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
typedef int32_t(KXAPI *KXDLOptionValue_fn)(ImageHandle, const char *, void *, uint32_t *, uint32_t *);

#ifdef __cplusplus
}
#endif

#endif /* KXPNG_H */
