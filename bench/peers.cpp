// The peer decoders, each asked for its nearest 8-bit format with checksums off:
//   libpng   16-bit samples stripped to 8, red and blue exchanged, grey+alpha widened to
//            grey, grey, grey, alpha; palette indices and 1/2/4-bit grey left packed. That is
//            the plug-in's own output, byte for byte, except that 2-bit samples stay 2-bit
//            (the plug-in widens them to 4), so the bench can check one against the other.
//   libspng  its own layout: 8-bit images as they are stored, 16-bit ones as RGB8, RGBA8,
//            GA8 or G8; no red/blue exchange (libspng has none).
//   stb      native channel count at 8 bits; it cannot deliver palette indices or packed
//            grey, so those come out expanded; it has no CRC checks to turn off.
//   lodepng  the stored format, converted only for 16-bit images (to 8 bits).
// libpng and libspng write into the bench's reusable buffer; stb and lodepng allocate their
// own image, which is part of their decode.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>

#include "decoder.h"

namespace bench {
namespace {

// ---- libpng ------------------------------------------------------------------------------

struct MemReader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
};

void png_mem_read(png_structp png, png_bytep out, png_size_t count) {
    auto *r = static_cast<MemReader *>(png_get_io_ptr(png));
    if (count > r->size - r->pos)
        png_error(png, "read past end");
    std::memcpy(out, r->data + r->pos, count);
    r->pos += count;
}

void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet_warning(png_structp, png_const_charp) {}

void set_nearest_8bit(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if (colorType & PNG_COLOR_MASK_COLOR)
        png_set_bgr(png);
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Kept free of objects with destructors: a libpng error returns here by longjmp.
bool libpng_decode(const PngFile &f, Output &out) {
    MemReader reader{f.bytes.data(), f.bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error,
                                             png_quiet_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_set_read_fn(png, &reader, png_mem_read);
    png_read_info(png, info);
    set_nearest_8bit(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::uint8_t *pixels = out.reserve(std::size_t(height) * rowBytes);
    if (out.rows.size() < height)
        out.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        out.rows[y] = pixels + y * rowBytes;
    png_read_image(png, out.rows.data());
    out.top = pixels;
    out.pitch = std::ptrdiff_t(rowBytes);
    out.bitCount = png_get_channels(png, info) * png_get_bit_depth(png, info);
    out.rowBits = png_get_image_width(png, info) * out.bitCount;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

class Libpng final : public Decoder {
public:
    bool decode(const PngFile &f, Output &out) override { return libpng_decode(f, out); }
};

// ---- libspng -----------------------------------------------------------------------------

int spng_nearest_8bit(const spng_ihdr &h) {
    if (h.bit_depth != 16)
        return SPNG_FMT_PNG;
    switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        return SPNG_FMT_G8;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return SPNG_FMT_GA8;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        return SPNG_FMT_RGB8;
    default:
        return SPNG_FMT_RGBA8;
    }
}

class Spng final : public Decoder {
public:
    bool decode(const PngFile &f, Output &out) override {
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
        if (!ctx)
            return false;
        bool ok = false;
        spng_ihdr ihdr;
        std::size_t bytes = 0;
        if (spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE) == 0 &&
            spng_set_png_buffer(ctx, f.bytes.data(), f.bytes.size()) == 0 &&
            spng_get_ihdr(ctx, &ihdr) == 0) {
            int fmt = spng_nearest_8bit(ihdr);
            if (spng_decoded_image_size(ctx, fmt, &bytes) != 0) {
                fmt = SPNG_FMT_PNG; // a conversion this libspng does not offer
                if (spng_decoded_image_size(ctx, fmt, &bytes) != 0)
                    bytes = 0;
            }
            if (bytes)
                ok = spng_decode_image(ctx, out.reserve(bytes), bytes, fmt, 0) == 0;
        }
        spng_ctx_free(ctx);
        out.top = nullptr;
        return ok;
    }
};

// ---- stb_image ---------------------------------------------------------------------------

class Stb final : public Decoder {
public:
    bool decode(const PngFile &f, Output &out) override {
        int w, h, channels;
        stbi_uc *pixels = stbi_load_from_memory(f.bytes.data(), int(f.bytes.size()), &w, &h,
                                                &channels, 0);
        stbi_image_free(pixels);
        out.top = nullptr;
        return pixels != nullptr;
    }
};

// ---- lodepng -----------------------------------------------------------------------------

class Lodepng final : public Decoder {
public:
    bool decode(const PngFile &f, Output &out) override {
        LodePNGState state;
        lodepng_state_init(&state);
        state.decoder.ignore_crc = 1;
        state.decoder.zlibsettings.ignore_adler32 = 1;
        unsigned w = 0, h = 0;
        unsigned char *pixels = nullptr;
        unsigned error = lodepng_inspect(&w, &h, &state, f.bytes.data(), f.bytes.size());
        if (!error) {
            if (state.info_png.color.bitdepth == 16) {
                state.info_raw.colortype = state.info_png.color.colortype;
                state.info_raw.bitdepth = 8;
            } else {
                state.decoder.color_convert = 0;
            }
            error = lodepng_decode(&pixels, &w, &h, &state, f.bytes.data(), f.bytes.size());
        }
        std::free(pixels);
        lodepng_state_cleanup(&state);
        out.top = nullptr;
        return error == 0;
    }
};

} // namespace

std::unique_ptr<Decoder> make_libpng() { return std::make_unique<Libpng>(); }
std::unique_ptr<Decoder> make_spng() { return std::make_unique<Spng>(); }
std::unique_ptr<Decoder> make_stb() { return std::make_unique<Stb>(); }
std::unique_ptr<Decoder> make_lodepng() { return std::make_unique<Lodepng>(); }

} // namespace bench
