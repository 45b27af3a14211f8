// Writes samples/sample.png, the project's own demonstration image: a small colourful RGB
// picture with the metadata chunks `pngdib info` has something to say about (text, compressed
// text, gamma, pixel density, background, time stamp and a private chunk long enough to stay
// in the file). Everything is fixed, so the output is the same on every run.
//
//   make_sample OUT.png
//   make_sample --blank SIDE OUT.png   a black SIDE x SIDE grey image: small as a file, slow
//                                      enough to decode that a test can interrupt it
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 240, kHeight = 160;

void put32(Bytes &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes &png, const char *type, const Bytes &data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes deflate(const Bytes &raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        std::fprintf(stderr, "make_sample: compression failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// A hue wheel around the centre, brighter towards it, with rings.
void pixel(int x, int y, std::uint8_t rgb[3]) {
    const double pi = 3.14159265358979323846;
    double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
    double angle = std::atan2(dy, dx), radius = std::sqrt(dx * dx + dy * dy);
    double light = 0.55 + 0.45 * std::cos(radius / 9.0) * std::exp(-radius / 160.0);
    for (int c = 0; c < 3; ++c) {
        double v = 0.5 + 0.5 * std::cos(angle - c * 2 * pi / 3);
        rgb[c] = static_cast<std::uint8_t>(std::lround(255 * v * light));
    }
}

int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filtered rows, each with the filter type whose bytes are smallest as signed values.
Bytes filtered_rows(const Bytes &pixels) {
    const int stride = kWidth * 3;
    Bytes out, zero(stride, 0);
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t *row = &pixels[y * stride];
        const std::uint8_t *up = y ? &pixels[(y - 1) * stride] : zero.data();
        Bytes best;
        long bestCost = -1;
        for (int type = 0; type < 5; ++type) {
            Bytes f{static_cast<std::uint8_t>(type)};
            long cost = 0;
            for (int i = 0; i < stride; ++i) {
                int a = i >= 3 ? row[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
                int pred = type == 1   ? a
                           : type == 2 ? b
                           : type == 3 ? (a + b) / 2
                           : type == 4 ? paeth(a, b, c)
                                       : 0;
                auto v = static_cast<std::uint8_t>(row[i] - pred);
                f.push_back(v);
                cost += v < 128 ? v : 256 - v;
            }
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = std::move(f);
            }
        }
        out.insert(out.end(), best.begin(), best.end());
    }
    return out;
}

// The image data of `height` rows of `rowBytes` zero bytes, each after filter type 0,
// compressed a row at a time so that the image never sits in memory.
Bytes deflate_blank_rows(std::uint32_t rowBytes, std::uint32_t height) {
    const Bytes row(rowBytes + 1, 0);
    Bytes out, buffer(1 << 16);
    z_stream z{};
    deflateInit(&z, 1);
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : const_cast<Bytef *>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

int write_file(const char *path, const Bytes &png) {
    std::FILE *out = std::fopen(path, "wb");
    if (!out || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    return 0;
}

int write_blank(const char *sideText, const char *path) {
    const long side = std::strtol(sideText, nullptr, 10);
    if (side < 1 || side > 65535) {
        std::fprintf(stderr, "make_sample: --blank needs a side from 1 to 65535\n");
        return 2;
    }
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    put32(ihdr, static_cast<std::uint32_t>(side));
    put32(ihdr, static_cast<std::uint32_t>(side));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0}); // 8-bit grey, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT",
          deflate_blank_rows(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)));
    chunk(png, "IEND", {});
    return write_file(path, png);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--blank")
        return write_blank(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUT.png | make_sample --blank SIDE OUT.png\n");
        return 2;
    }
    Bytes pixels(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixel(x, y, &pixels[(y * kWidth + x) * 3]);

    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    put32(ihdr, kWidth);
    put32(ihdr, kHeight);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    chunk(png, "IHDR", ihdr);
    Bytes gama;
    put32(gama, 45455); // 1 / 2.2
    chunk(png, "gAMA", gama);
    Bytes phys;
    put32(phys, 2835); // 72 dpi
    put32(phys, 2835);
    phys.push_back(1); // per metre
    chunk(png, "pHYs", phys);
    chunk(png, "bKGD", {0, 0x20, 0, 0x30, 0, 0x60});  // a dark blue
    chunk(png, "tIME", {0x07, 0xE8, 6, 1, 12, 0, 0}); // 2024-06-01 12:00:00
    Bytes title = text("Title");
    title.push_back(0);
    Bytes titleText = text("A colour wheel with rings");
    title.insert(title.end(), titleText.begin(), titleText.end());
    chunk(png, "tEXt", title);
    Bytes software = text("Software");
    software.push_back(0);
    Bytes softwareText = text("kxpng make_sample");
    software.insert(software.end(), softwareText.begin(), softwareText.end());
    chunk(png, "tEXt", software);
    Bytes comment = text("Comment");
    comment.insert(comment.end(), {0, 0}); // keyword end, compression method 0
    Bytes commentText = deflate(text("Made by the kxpng project for its demonstration; "
                                     "free to use for anything."));
    comment.insert(comment.end(), commentText.begin(), commentText.end());
    chunk(png, "zTXt", comment);
    // A private chunk of more than 20 bytes: the plug-in leaves its data in the file and
    // reads it only when asked.
    chunk(png, "kxSm", text("made by tools/sample/make_sample"));
    chunk(png, "IDAT", deflate(filtered_rows(pixels)));
    chunk(png, "IEND", {});

    return write_file(argv[1], png);
}
