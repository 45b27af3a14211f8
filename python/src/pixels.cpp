#include "pixels.h"

#include <cstring>

namespace kxpy {
namespace {

// ITU-R 601-2 luma in 16-bit fixed point, rounded: Pillow's weights for L from RGB.
constexpr std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

std::uint32_t be16(const std::vector<std::uint8_t> &d, std::size_t at) {
    return at + 1 < d.size() ? std::uint32_t{d[at]} << 8 | d[at + 1] : 0;
}

void put(std::uint8_t *o, Mode mode, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t l,
         std::uint8_t a) {
    switch (mode) {
    case Mode::L:
        o[0] = l;
        break;
    case Mode::LA:
        o[0] = l;
        o[1] = a;
        break;
    case Mode::RGB:
        o[0] = r;
        o[1] = g;
        o[2] = b;
        break;
    case Mode::RGBA:
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = a;
        break;
    }
}

// A grey or RGB key's sample as it compares with the DIB's 8-bit samples. Below 16 bits the
// key's low bits are the sample (the others must be masked off). A 16-bit sample reaches the
// DIB as its high byte only, so the key's high byte is compared: the pixels equal to the key
// are found, with those whose samples differ from it in their low bytes alone.
std::uint32_t key_sample(std::uint32_t key, std::uint8_t bitDepth) {
    return bitDepth >= 16 ? key >> 8 : key & ((1u << bitDepth) - 1);
}

// A grey sample of `bitDepth` bits (below 16) as the DIB's grey colour table holds it, 0-255.
std::uint32_t grey_level(std::uint32_t sample, std::uint8_t bitDepth) {
    return bitDepth >= 8 ? sample : sample * 255 / ((1u << bitDepth) - 1);
}

// Grey and palette images: the output pixel of every index.
void fill_lut(const PixelSource &s, PixelPlan &plan) {
    const bool grey = s.colorType == 0;
    const std::vector<std::uint8_t> *trns = s.trns;
    const bool greyKeyed = grey && trns && trns->size() >= 2;
    // The grey table is a ramp, one level a sample: the key's level marks the key's pixels,
    // however the DIB numbers them (2-bit samples become every fifth of 16 indices).
    const std::uint32_t greyKey = greyKeyed
                                      ? grey_level(key_sample(be16(*trns, 0), s.bitDepth), s.bitDepth)
                                      : 0;
    for (unsigned i = 0; i < 256; ++i) {
        // Past the colour table, Pillow's palette keeps its initial grey ramp.
        std::uint8_t r = static_cast<std::uint8_t>(i), g = r, b = r;
        if (i < s.colours.size()) {
            r = s.colours[i][0];
            g = s.colours[i][1];
            b = s.colours[i][2];
        }
        std::uint8_t a = 255;
        if (greyKeyed) {
            if (i < s.colours.size() && r == greyKey)
                a = 0;
        } else if (!grey && trns && i < trns->size()) {
            a = (*trns)[i];
        }
        put(plan.lut[i], plan.mode, r, g, b, grey ? r : luma(r, g, b), a);
    }
    plan.identity = plan.mode == Mode::L && plan.layout == DibLayout::Index8;
    for (unsigned i = 0; plan.identity && i < 256; ++i)
        plan.identity = plan.lut[i][0] == i;
}

template <unsigned C>
void indexed_row(const PixelPlan &p, const std::uint8_t *dib, std::uint8_t *out, std::uint32_t width) {
    auto emit = [&](std::uint32_t x, unsigned index) {
        std::memcpy(out + std::size_t{x} * C, p.lut[index], C);
    };
    switch (p.layout) {
    case DibLayout::Index1:
        for (std::uint32_t x = 0; x < width; ++x)
            emit(x, dib[x >> 3] >> (7 - (x & 7)) & 1);
        break;
    case DibLayout::Index4:
        for (std::uint32_t x = 0; x < width; ++x)
            emit(x, dib[x >> 1] >> ((x & 1) ? 0 : 4) & 15);
        break;
    default:
        for (std::uint32_t x = 0; x < width; ++x)
            emit(x, dib[x]);
        break;
    }
}

void bgr_row(const PixelPlan &p, const std::uint8_t *s, std::uint8_t *o, std::uint32_t width) {
    switch (p.mode) {
    case Mode::RGB:
        for (std::uint32_t x = 0; x < width; ++x, s += 3, o += 3) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
        }
        break;
    case Mode::RGBA:
        for (std::uint32_t x = 0; x < width; ++x, s += 3, o += 4) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            const bool clear = p.keyed && s[2] == p.key[0] && s[1] == p.key[1] && s[0] == p.key[2];
            o[3] = clear ? 0 : 255;
        }
        break;
    case Mode::L:
        for (std::uint32_t x = 0; x < width; ++x, s += 3)
            o[x] = luma(s[2], s[1], s[0]);
        break;
    case Mode::LA:
        for (std::uint32_t x = 0; x < width; ++x, s += 3, o += 2) {
            o[0] = luma(s[2], s[1], s[0]);
            const bool clear = p.keyed && s[2] == p.key[0] && s[1] == p.key[1] && s[0] == p.key[2];
            o[1] = clear ? 0 : 255;
        }
        break;
    }
}

// 32-bit DIB pixels: blue, green, red, alpha (grey three times for colour type 4).
void four_byte_row(const PixelPlan &p, const std::uint8_t *s, std::uint8_t *o, std::uint32_t width) {
    const bool grey = p.layout == DibLayout::GreyAlpha;
    switch (p.mode) {
    case Mode::RGBA:
        for (std::uint32_t x = 0; x < width; ++x, s += 4, o += 4) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = s[3];
        }
        break;
    case Mode::RGB:
        for (std::uint32_t x = 0; x < width; ++x, s += 4, o += 3) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
        }
        break;
    case Mode::L:
        for (std::uint32_t x = 0; x < width; ++x, s += 4)
            o[x] = grey ? s[0] : luma(s[2], s[1], s[0]);
        break;
    case Mode::LA:
        for (std::uint32_t x = 0; x < width; ++x, s += 4, o += 2) {
            o[0] = grey ? s[0] : luma(s[2], s[1], s[0]);
            o[1] = s[3];
        }
        break;
    }
}

} // namespace

Mode default_mode(std::uint8_t colorType, bool hasTrns) {
    switch (colorType) {
    case 0:
        return hasTrns ? Mode::LA : Mode::L;
    case 4:
        return Mode::LA;
    case 6:
        return Mode::RGBA;
    default:
        return hasTrns ? Mode::RGBA : Mode::RGB;
    }
}

bool plan_pixels(const PixelSource &s, Mode mode, PixelPlan &plan) {
    plan = PixelPlan{};
    plan.mode = mode;
    switch (s.colorType) {
    case 0:
    case 3:
        if (s.dibBits != 1 && s.dibBits != 4 && s.dibBits != 8)
            return false;
        plan.layout = s.dibBits == 1   ? DibLayout::Index1
                      : s.dibBits == 4 ? DibLayout::Index4
                                       : DibLayout::Index8;
        fill_lut(s, plan);
        return true;
    case 2:
        plan.layout = DibLayout::Bgr;
        if (s.trns && s.trns->size() >= 6) {
            plan.keyed = true;
            for (unsigned c = 0; c < 3; ++c)
                plan.key[c] = static_cast<std::uint8_t>(key_sample(be16(*s.trns, 2 * c), s.bitDepth));
        }
        return s.dibBits == 24;
    case 4:
        plan.layout = DibLayout::GreyAlpha;
        return s.dibBits == 32;
    case 6:
        plan.layout = DibLayout::Bgra;
        return s.dibBits == 32;
    default:
        return false;
    }
}

void convert_dib_row(const PixelPlan &p, const std::uint8_t *dib, std::uint8_t *out,
                     std::uint32_t width) {
    switch (p.layout) {
    case DibLayout::Bgr:
        bgr_row(p, dib, out, width);
        return;
    case DibLayout::GreyAlpha:
    case DibLayout::Bgra:
        four_byte_row(p, dib, out, width);
        return;
    default:
        break;
    }
    if (p.identity) {
        std::memcpy(out, dib, width);
        return;
    }
    switch (p.mode) {
    case Mode::L:
        indexed_row<1>(p, dib, out, width);
        break;
    case Mode::LA:
        indexed_row<2>(p, dib, out, width);
        break;
    case Mode::RGB:
        indexed_row<3>(p, dib, out, width);
        break;
    case Mode::RGBA:
        indexed_row<4>(p, dib, out, width);
        break;
    }
}

} // namespace kxpy
