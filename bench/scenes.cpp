/*
 * Draws the bench's synthetic images: photo-like, screenshot-like and flat ones. recipes turns set
 * names and a size divisor into descriptions of images, and make_scene builds from each a Scene
 * that hands out pixels through row. Photo and Flat compute a row from its number when asked,
 * while Screenshot paints the whole picture in its constructor and copies rows from it. Randomness
 * comes from fixed seeds, through coordinate hashes or a generator whose draws depend on their
 * order, so a recipe gives the same picture each time, and a changed draw changes what follows it.
 */
#include "scenes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "image_set.h"

namespace bench {
namespace {

// Raised whenever a scene draws differently, so that cached files of the old drawing are
// written again.
constexpr int kSceneVersion = 1;

constexpr float kPi = 3.14159265f;

// ---- deterministic numbers ------------------------------------------------------------------

std::uint32_t mix32(std::uint32_t a) {
    // Xor-shifts and multiplications by odd numbers can each be undone, so different inputs give
    // different outputs. Zero stays zero, which is why hash3 adds a constant at its innermost
    // step.
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

// A number for a lattice point and a seed. The coordinates are mixed in one after the other with
// different factors, so swapping x and y gives another value.
std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return mix32(x * 0x9e3779b1U ^ mix32(y * 0x85ebca77U ^ mix32(z + 0x27d4eb2fU)));
}

// Uniform in [0, 1).
float unit(std::uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }

// splitmix64: the layouts' choices, in the order they are made.
class Rng {
public:
    // The same seed gives the same sequence. Since each call moves the state on, adding, removing
    // or reordering a draw changes the later choices of the drawing.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Takes the top 24 bits of the draw, which a float holds exactly, and scales them to the range
    // from lo to hi.
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() >> 40) / 16777216.0f; }
    // In [lo, hi].
    int between(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }

private:
    std::uint64_t state_;
};

// Rounds to the nearest level before clamping: 254.6 gives 255, and -3 gives 0 instead of wrapping
// round.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

// Eases t from 0 to 1 with a flat slope at both ends, so neighbouring cells join without a crease.
// t must lie in [0, 1]; 0.25 gives 0.15625.
float smoothstep(float t) { return t * t * (3 - 2 * t); }

// ---- photo-like ---------------------------------------------------------------------------

// Value noise: random values on a lattice of `cell` pixels, eased between lattice points.
class ValueNoise {
public:
    ValueNoise(std::uint32_t seed, float cell) : ValueNoise(seed, cell, cell) {}
    // Cells are held to one pixel or more, because callers divide their sizes by the scale: 5
    // pixels at scale 8 would become 0.625.
    ValueNoise(std::uint32_t seed, float cellX, float cellY)
        : seed_(seed), cellX_(std::max(cellX, 1.0f)), cellY_(std::max(cellY, 1.0f)) {}
    // Fills `line` with the noise along row y, values in [-1, 1].
    void along_row(std::uint32_t y, std::vector<float> &line) const {
        // With cells 20 pixels high, row 30 gives fy = 1.5: it lies between lattice rows 1 and 2,
        // and ty is 0.5.
        const float fy = float(y) / cellY_;
        const auto j = std::uint32_t(fy);
        const float ty = smoothstep(fy - float(j));
        for (std::size_t x = 0; x < line.size(); ++x) {
            const float fx = float(x) / cellX_;
            const auto i = std::uint32_t(fx);
            const float tx = smoothstep(fx - float(i));
            // Blends along x on the lattice rows above and below, then between the two along y.
            // The four corner values are hashed on demand, so no lattice is stored.
            const float top = lerp(at(i, j), at(i + 1, j), tx);
            const float bottom = lerp(at(i, j + 1), at(i + 1, j + 1), tx);
            line[x] = lerp(top, bottom, ty);
        }
    }

private:
    // Stretches the hash's [0, 1) to [-1, 1), so the noise is centred on zero and lightens as much
    // as it darkens.
    float at(std::uint32_t i, std::uint32_t j) const { return 2 * unit(hash3(i, j, seed_)) - 1; }
    static float lerp(float a, float b, float t) { return a + (b - a) * t; }
    std::uint32_t seed_;
    float cellX_, cellY_;
};

// Cells around points jittered off a square lattice, each of one random value in [-1, 1]:
// patches with hard edges at every angle, as leaves, gravel or crowds give.
class Cells {
public:
    Cells(std::uint32_t seed, float cell) : seed_(seed), cell_(std::max(cell, 1.0f)) {}
    void along_row(std::uint32_t y, std::vector<float> &line) const {
        const float fy = float(y) / cell_;
        const int j = int(fy);
        for (std::size_t x = 0; x < line.size(); ++x) {
            const float fx = float(x) / cell_;
            const int i = int(fx);
            // Larger than any squared distance the search can meet, so the first point tried
            // becomes the owner.
            float nearest = 1e9f;
            std::uint32_t owner = 0;
            // Each point stays within its own lattice square, so the search covers the pixel's
            // square and the eight around it. At the left and top borders the index -1 wraps to a
            // large unsigned number, which hash3 takes like any other.
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const std::uint32_t h = hash3(std::uint32_t(i + di), std::uint32_t(j + dj),
                                                  seed_);
                    // The second offset comes from a further mix of the hash; using h for both
                    // would put the points on the squares' diagonals.
                    const float px = float(i + di) + unit(h), py = float(j + dj) + unit(mix32(h));
                    // The squared distance is enough to find the nearest point and saves a root
                    // for each candidate.
                    const float d = (px - fx) * (px - fx) + (py - fy) * (py - fy);
                    if (d < nearest) {
                        nearest = d;
                        owner = h;
                    }
                }
            // The value depends on the owning point alone, so all pixels nearest to it share one
            // level and the patch is flat up to its edge. The constant keeps the value apart from
            // the point's offsets, which come from the same hash.
            line[x] = 2 * unit(mix32(owner ^ 0x5bd1e995U)) - 1;
        }
    }

private:
    std::uint32_t seed_;
    float cell_;
};

// Broad colour fields (waves across the frame), textures at three scales, regions of foliage
// (small patches with hard edges) and of wood (fine vertical streaks), a dozen soft-edged shapes
// and per-pixel sensor noise: what a camera's picture of the world gives a PNG encoder. Encoded
// by libpng, its rows take Average, Up and Paeth filters in about the shares the corpus's
// photographs take when libpng encodes them again.
class Photo final : public Scene {
public:
    // Cell sizes are divided by the scale, so a reduced image keeps about the same content in
    // fewer pixels. The fields take neighbouring seeds so that they don't repeat each other. Bark
    // cells are 1 pixel wide and 24 high at scale 1, which makes the streaks vertical.
    Photo(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t scale,
          std::uint64_t seed)
        : width_(width), height_(height), channels_(channels), seed_(std::uint32_t(seed)),
          coarse_(std::uint32_t(seed) + 1, 96.0f / float(scale)),
          medium_(std::uint32_t(seed) + 2, 20.0f / float(scale)),
          fine_(std::uint32_t(seed) + 3, 5.0f / float(scale)),
          tint_(std::uint32_t(seed) + 4, 160.0f / float(scale)),
          leaves_(std::uint32_t(seed) + 5, 3.0f / float(scale)),
          bark_(std::uint32_t(seed) + 6, 1.0f / float(scale), 24.0f / float(scale)),
          regions_(std::uint32_t(seed) + 7, 700.0f / float(scale), 260.0f / float(scale)) {
        // The draws below must keep their order: base colour, waves, shapes. A change to it
        // redraws the photos and calls for a new kSceneVersion.
        Rng rng(seed);
        for (float &b : base_)
            b = rng.uniform(70, 170);
        waves_.resize(4);
        for (Wave &w : waves_) {
            // Between 0.3 and 2.5 full periods across the frame, whatever its width.
            w.fx = rng.uniform(0.3f, 2.5f) * 2 * kPi / float(width);
            w.px = rng.uniform(0, 2 * kPi);
            w.fy = rng.uniform(0.3f, 2.5f) * 2 * kPi / float(height);
            w.py = rng.uniform(0, 2 * kPi);
            for (float &a : w.amp)
                a = rng.uniform(-35, 35);
        }
        shapes_.resize(12);
        for (Shape &s : shapes_) {
            s.cx = rng.uniform(0, float(width));
            s.cy = rng.uniform(0, float(height));
            s.rx = rng.uniform(0.04f, 0.22f) * float(width);
            s.ry = rng.uniform(0.04f, 0.22f) * float(height);
            // At least one pixel, because paint_shapes divides by it.
            s.edge = std::max(1.0f, rng.uniform(1, 12) / float(scale));
            for (float &c : s.colour)
                c = rng.uniform(20, 235);
        }
        // The waves' x factors don't depend on the row, so their sines are computed once. Wave k
        // occupies width entries from k * width on.
        waveX_.assign(waves_.size() * width, 0);
        for (std::size_t k = 0; k < waves_.size(); ++k)
            for (std::uint32_t x = 0; x < width; ++x)
                waveX_[k * width + x] = std::sin(waves_[k].fx * float(x) + waves_[k].px);
    }

    void row(std::uint32_t y, std::uint8_t *out) const override {
        // Scratch lines kept per thread: row can be called on several threads at once and doesn't
        // allocate afresh for each row. Photos of different widths share them, hence the resize on
        // each call. Old contents do no harm, as each line is filled before it is read.
        thread_local std::vector<float> rgb, texture, detail, grain, tint, leaves, bark, region;
        rgb.resize(std::size_t(width_) * 3);
        for (auto *line : {&texture, &detail, &grain, &tint, &leaves, &bark, &region})
            line->resize(width_);
        coarse_.along_row(y, texture);
        medium_.along_row(y, detail);
        fine_.along_row(y, grain);
        tint_.along_row(y, tint);
        leaves_.along_row(y, leaves);
        bark_.along_row(y, bark);
        regions_.along_row(y, region);
        // Overwrites rgb, so it must run before the loop that adds the textures.
        fields(y, rgb);
        for (std::uint32_t x = 0; x < width_; ++x) {
            // One value chooses the region: above 0.1 foliage fades in, below -0.1 wood does, and
            // in between neither shows. The two never overlap. At t = 0.25 the ramp is 0.45 and
            // the foliage weight about 0.43; it reaches 1 from about 0.43 on.
            const float t = region[x];
            const float foliage = smoothstep(std::clamp((t - 0.1f) * 3, 0.0f, 1.0f));
            const float wood = smoothstep(std::clamp((-t - 0.1f) * 3, 0.0f, 1.0f));
            float luma = 26 * texture[x] + 11 * detail[x] + 5 * grain[x];
            luma += foliage * 40 * leaves[x] + wood * 15 * bark[x];
            // Red moves one way and green and blue half as far the other way, so the tint changes
            // the hue while the sum of the three channels stays the same.
            const float chroma = 14 * tint[x];
            rgb[3 * x] += luma + chroma;
            rgb[3 * x + 1] += luma - chroma / 2;
            rgb[3 * x + 2] += luma - chroma / 2;
        }
        // After the textures, so that the shapes cover most of them, and before the noise, which
        // then lies on the shapes as well.
        paint_shapes(y, rgb);
        for (std::uint32_t x = 0; x < width_; ++x) {
            // Hashed from the position, not drawn in sequence, so a row comes out the same in
            // whatever order rows are asked for.
            const std::uint32_t h = hash3(x, y, seed_);
            // Triangular luma noise (sigma about 1.8 levels) and a little chroma noise.
            const float noise = (unit(h) + unit(mix32(h)) - 1) * 4.4f;
            std::uint8_t *px = out + std::size_t(x) * channels_;
            for (int c = 0; c < 3; ++c) {
                // A separate hash for each channel, within about 1.1 levels either way.
                const float chroma = (unit(mix32(h + 1 + c)) - 0.5f) * 2.2f;
                px[c] = to_byte(rgb[3 * x + c] + noise + chroma);
            }
            if (channels_ == 4)
                px[3] = alpha(x, y);
        }
    }

private:
    // Frequency and phase along each axis, and an amplitude per colour channel. The wave is the
    // product of a sine in x and a sine in y.
    struct Wave {
        float fx, px, fy, py;
        float amp[3];
    };
    // An ellipse in pixels: centre, radii, the width of its soft edge, and its colour.
    struct Shape {
        float cx, cy, rx, ry, edge;
        float colour[3];
    };

    void fields(std::uint32_t y, std::vector<float> &rgb) const {
        // Room for four waves, the number the constructor sets. Raising that number means
        // enlarging this array too.
        std::array<float, 4> wy{};
        for (std::size_t k = 0; k < waves_.size(); ++k)
            wy[k] = std::sin(waves_[k].fy * float(y) + waves_[k].py);
        for (std::uint32_t x = 0; x < width_; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = base_[c];
                for (std::size_t k = 0; k < waves_.size(); ++k)
                    v += waves_[k].amp[c] * waveX_[k * width_ + x] * wy[k];
                rgb[3 * x + c] = v;
            }
    }

    // Each shape's span on the row, its colour blended in over its soft edge.
    void paint_shapes(std::uint32_t y, std::vector<float> &rgb) const {
        // Shapes are painted in list order, so a later one lies over an earlier one.
        for (const Shape &s : shapes_) {
            // Measured against the radius plus the soft edge. Rows at or beyond 1 don't touch the
            // shape, and leaving them out keeps the root below from a negative argument.
            const float dy = (float(y) - s.cy) / (s.ry + s.edge);
            if (dy <= -1 || dy >= 1)
                continue;
            // Half the width of the enlarged ellipse on this row: at dy = 0.6 it is 0.8 of the
            // full half-width.
            const float half = (s.rx + s.edge) * std::sqrt(1 - dy * dy);
            const auto from = std::uint32_t(std::max(0.0f, s.cx - half));
            const auto to = std::uint32_t(std::clamp(s.cx + half + 1, 0.0f, float(width_)));
            for (std::uint32_t x = from; x < to; ++x) {
                const float ex = (float(x) - s.cx) / s.rx, ey = (float(y) - s.cy) / s.ry;
                // Roughly the distance to the outline in pixels, positive inside and negative
                // outside.
                const float inside = (1 - std::sqrt(ex * ex + ey * ey)) * std::min(s.rx, s.ry);
                // Half opaque on the outline itself. With an edge of 4 pixels the shape is full
                // from 2 pixels inside and gone 2 pixels outside.
                const float a = std::clamp(inside / s.edge + 0.5f, 0.0f, 1.0f);
                // Even at full opacity the colour is mixed in at 0.8, so a fifth of the texture
                // shows through.
                for (int c = 0; c < 3; ++c)
                    rgb[3 * x + c] += a * (s.colour[c] - rgb[3 * x + c]) * 0.8f;
            }
        }
    }

    // A cut-out: opaque inside a large ellipse, clear outside, over a soft edge.
    std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const {
        const float ex = (float(x) - float(width_) / 2) / (0.46f * float(width_));
        const float ey = (float(y) - float(height_) / 2) / (0.46f * float(height_));
        const float inside = (1 - std::sqrt(ex * ex + ey * ey)) * 0.46f * float(height_);
        // The soft edge is 6 pixels wide at any image size: opaque from about 3 pixels inside the
        // outline, clear from about 3 outside.
        return to_byte(std::clamp(inside / 6 + 0.5f, 0.0f, 1.0f) * 255);
    }

    std::uint32_t width_, height_;
    int channels_;
    std::uint32_t seed_;
    ValueNoise coarse_, medium_, fine_, tint_;
    Cells leaves_;       // foliage: small patches with hard edges
    ValueNoise bark_;    // wood: fine vertical streaks
    ValueNoise regions_; // where foliage and wood lie
    float base_[3];
    std::vector<Wave> waves_;
    std::vector<Shape> shapes_;
    std::vector<float> waveX_; // each wave's factor along x
};

// ---- screenshot-like ----------------------------------------------------------------------

struct Colour {
    // blend reads r, g and b by index starting at r, so the three must stay adjacent and in this
    // order. Colours given with three values are opaque.
    std::uint8_t r, g, b, a = 255;
};

// Glyphs of anti-aliased strokes, 7 × 13 pixels each, drawn once: a font as a text renderer's
// cache holds it.
class Font {
public:
    static constexpr int kWidth = 7, kHeight = 13, kGlyphs = 64;

    Font() {
        // A fixed seed, separate from the screenshot's own generator, so drawing glyphs doesn't
        // shift the choices made for the windows.
        Rng rng(0x666f6e74);
        const float xs[] = {0.8f, 3.0f, 5.2f};
        const float ys[] = {1.0f, 4.0f, 7.0f, 10.0f,
                            12.5f}; // ascender, x-height, middle, baseline, descender
        for (int g = 0; g < kGlyphs; ++g) {
            const int strokes = rng.between(2, 4);
            for (int s = 0; s < strokes; ++s) {
                const bool tall = rng.between(0, 3) == 0;
                const float x0 = xs[rng.between(0, 2)], x1 = xs[rng.between(0, 2)];
                // Strokes start at the x-height, or for tall ones at the ascender or the x-height,
                // and end at the middle or the baseline, so they always run downwards.
                const float y0 = ys[tall ? rng.between(0, 1) : 1], y1 = ys[rng.between(2, 3)];
                draw_stroke(g, x0, y0, x1, y1);
            }
        }
    }
    // Coverage 0 to 255 of pixel (x, y) of glyph g.
    std::uint8_t at(int g, int x, int y) const { return cover_[g][y][x]; }

private:
    // A stroke 1.1 pixels wide, its coverage from 4 × 4 samples per pixel.
    void draw_stroke(int g, float x0, float y0, float x1, float y1) {
        // The floor keeps the division by the squared length defined for a stroke whose ends
        // coincide.
        const float dx = x1 - x0, dy = y1 - y0, length2 = std::max(dx * dx + dy * dy, 1e-6f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const float px = float(x) + (float(sx) + 0.5f) / 4;
                        const float py = float(y) + (float(sy) + 0.5f) / 4;
                        // Where along the stroke the nearest point lies, from 0 at its start to 1
                        // at its end. Clamping it gives the stroke round ends.
                        const float t = std::clamp(((px - x0) * dx + (py - y0) * dy) / length2,
                                                   0.0f, 1.0f);
                        const float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
                        hits += ex * ex + ey * ey <= 0.55f * 0.55f;
                    }
                // 8 of the 16 samples add 128. All 16 would make 256, hence the cap, which also
                // holds where strokes overlap and their coverage adds up.
                const int c = std::min(255, cover_[g][y][x] + hits * 16);
                cover_[g][y][x] = std::uint8_t(c);
            }
    }
    std::uint8_t cover_[kGlyphs][kHeight][kWidth] = {};
};

// A desktop with overlapping windows: title bars, toolbars with buttons, side bars, paragraphs
// of text, thumbnails of photos, a task bar. RGBA screenshots have a clear desktop and soft
// shadows; RGB ones the shadows laid over the desktop. Drawn once, whole, then handed out row by
// row.
class Screenshot final : public Scene {
public:
    Screenshot(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t scale)
        : width_(width), height_(height), channels_(channels),
          pixels_(std::size_t(width) * height * 4) {
        // One generator serves all the windows and the task bar in turn, so a change to what one
        // window draws alters the ones after it.
        Rng rng(0x73637265656e);
        desktop();
        // The number of windows grows with the width: 7 at 2560 pixels, and at 320 the division
        // gives 0, which is raised to 1.
        const int windows = std::max(1, int(7 * width / 2560));
        // Painted from back to front. The last window lies on top and is the one drawn as active,
        // and the task bar then goes over them all.
        for (int w = 0; w < windows; ++w)
            window(rng, scale, w == windows - 1);
        task_bar(rng);
    }

    void row(std::uint32_t y, std::uint8_t *out) const override {
        const std::uint8_t *in = &pixels_[std::size_t(y) * width_ * 4];
        if (channels_ == 4) {
            std::copy(in, in + std::size_t(width_) * 4, out);
            return;
        }
        // Dropping alpha loses nothing here: an RGB screenshot starts from an opaque desktop, and
        // blending over opaque pixels keeps them opaque.
        for (std::uint32_t x = 0; x < width_; ++x)
            std::copy(in + 4 * x, in + 4 * x + 3, out + 3 * x);
    }

private:
    // No bounds check, so callers must clip first, as fill does with its loop limits and blend
    // with inside.
    std::uint8_t *at(int x, int y) { return &pixels_[(std::size_t(y) * width_ + x) * 4]; }
    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && x < int(width_) && y < int(height_);
    }

    // Clips to the picture, so callers may pass rectangles that stick out or are empty. It
    // replaces alpha along with the colour, which is how opaque windows cover the clear desktop.
    void fill(int x0, int y0, int w, int h, Colour c) {
        for (int y = std::max(0, y0); y < std::min(int(height_), y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(int(width_), x0 + w); ++x) {
                std::uint8_t *p = at(x, y);
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
    }
    // Four lines one pixel thick, drawn within the rectangle, not around it.
    void frame(int x0, int y0, int w, int h, Colour c) {
        fill(x0, y0, w, 1, c);
        fill(x0, y0 + h - 1, w, 1, c);
        fill(x0, y0, 1, h, c);
        fill(x0 + w - 1, y0, 1, h, c);
    }
    // Lays colour c over the pixel with opacity a (0 to 1), alpha included.
    void blend(int x, int y, Colour c, float a) {
        if (!inside(x, y))
            return;
        std::uint8_t *p = at(x, y);
        const float under = float(p[3]) / 255;
        // The opacity of the result; the colours are weighted by their share in it. Black at 0.35
        // over a clear pixel gives black with alpha 89, while over opaque white it gives level 166
        // and alpha stays 255.
        const float out = a + under * (1 - a);
        for (int k = 0; k < 3; ++k) {
            const float v = (float((&c.r)[k]) * a + float(p[k]) * under * (1 - a)) /
                            std::max(out, 1e-6f);
            p[k] = to_byte(v);
        }
        p[3] = to_byte(out * 255);
    }

    // RGB: a sky-blue gradient in steps of a few rows; RGBA: clear.
    void desktop() {
        for (std::uint32_t y = 0; y < height_; ++y) {
            // Rounds the row down to a multiple of 8, so rows 8 to 15 share one colour and the
            // gradient descends in steps.
            const float t = float(y / 8 * 8) / float(height_);
            const Colour c = channels_ == 4 ? Colour{0, 0, 0, 0}
                                            : Colour{to_byte(38 - 20 * t), to_byte(92 - 40 * t),
                                                     to_byte(140 - 60 * t)};
            fill(0, int(y), int(width_), 1, c);
        }
    }

    // Draws n glyphs from x on, 8 pixels apart, and stops before the first one that would cross
    // `right`. Negative entries are spaces: they draw nothing but still move x on.
    void text(int x, int y, const std::int8_t *glyphs, int n, Colour c, int right) {
        for (int i = 0; i < n && x + Font::kWidth <= right; ++i, x += Font::kWidth + 1) {
            if (glyphs[i] < 0)
                continue; // a space
            for (int gy = 0; gy < Font::kHeight; ++gy)
                for (int gx = 0; gx < Font::kWidth; ++gx)
                    if (const std::uint8_t cover = font_.at(glyphs[i], gx, gy))
                        blend(x + gx, y + gy, c, float(cover) / 255);
        }
    }

    // Lines of words from a vocabulary, the common words far more often than the rare, as in
    // any language; paragraphs break after a few lines.
    void paragraphs(Rng &rng, int x0, int y0, int w, int h, Colour c) {
        const int lineHeight = 18;
        int y = y0;
        // A paragraph's end takes half a line here and a full one from the loop's step, 27 pixels
        // in all.
        for (int line = 0; y + lineHeight <= y0 + h; ++line, y += lineHeight) {
            if (rng.between(0, 6) == 0) {
                y += lineHeight / 2; // a paragraph's end
                continue;
            }
            std::int8_t glyphs[512];
            int n = 0;
            // As many glyphs as fit the width, and at most 500, which stays within the array.
            const int most = std::min(int(sizeof glyphs) - 12, w / (Font::kWidth + 1));
            while (n < most) {
                const int word = zipf(rng, kWords);
                // Length and glyphs are hashed from the word's number, so a word looks the same
                // wherever it occurs and the text repeats itself as real text does.
                const int length = 1 + int(hash3(word, 1, 7) % 9);
                for (int k = 0; k < length && n < most; ++k)
                    glyphs[n++] = std::int8_t(zipf_glyph(hash3(word, k, 3)));
                if (n < most)
                    glyphs[n++] = -1;
            }
            text(x0, y, glyphs, n, c, x0 + w);
        }
    }
    static constexpr int kWords = 400;
    static int zipf(Rng &rng, int n) {
        // Rank r with weight 1 / (r + 1): the inverse of the harmonic sum's logarithm.
        const float u = rng.uniform(0, 1);
        // With 400 words, u = 0.5 gives rank 19, so about half of the words come from the first
        // twenty. The cap guards the top end against rounding.
        return std::min(n - 1, int(std::exp(u * std::log(float(n) + 1)) - 1));
    }
    static int zipf_glyph(std::uint32_t h) {
        // Takes a hash instead of the generator so that a word can be spelled the same way again
        // without storing it.
        const float u = unit(h);
        return std::min(Font::kGlyphs - 1, int(std::exp(u * std::log(float(Font::kGlyphs) + 1)) - 1));
    }

    void thumbnail(Rng &rng, int x0, int y0, int w, int h) {
        if (w < 2 || h < 2)
            return;
        // Scale 8 gives the small picture fine textures and narrow edges. The seed is drawn from
        // the window's generator, so thumbnails differ from each other.
        const Photo photo(std::uint32_t(w), std::uint32_t(h), 3, 8, rng.next());
        std::vector<std::uint8_t> line(std::size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            photo.row(std::uint32_t(y), line.data());
            for (int x = 0; x < w; ++x)
                if (inside(x0 + x, y0 + y))
                    fill(x0 + x, y0 + y, 1, 1, {line[3 * x], line[3 * x + 1], line[3 * x + 2]});
        }
        // Lies one pixel outside the picture on each side, so it hides none of it.
        frame(x0 - 1, y0 - 1, w + 2, h + 2, {160, 160, 160});
    }

    void shadow(int x0, int y0, int w, int h, int size) {
        for (int y = y0 + size; y < y0 + h + size; ++y)
            for (int x = x0 + size; x < x0 + w + size; ++x) {
                // The window covers this part, so the shadow is the strip to the right of it and
                // below.
                if (x < x0 + w && y < y0 + h)
                    continue;
                const int dx = std::max(0, x - (x0 + w - 1)), dy = std::max(0, y - (y0 + h - 1));
                // Grows from 1 / size next to the window to 1 at the outer rim. With a size of 10
                // the opacity falls from about 0.28 to 0.
                const float d = float(std::max(dx, dy)) / float(size);
                blend(x, y, {0, 0, 0}, 0.35f * (1 - d) * (1 - d));
            }
    }

    void window(Rng &rng, std::uint32_t scale, bool active) {
        // The floor of 24 pixels keeps a window drawable when the picture is very small.
        const int w = std::max(24, int(float(width_) * rng.uniform(0.25f, 0.6f)));
        const int h = std::max(24, int(float(height_) * rng.uniform(0.3f, 0.7f)));
        const int x0 = rng.between(0, std::max(0, int(width_) - w));
        // Leaves the bottom 40 pixels free for the task bar where the height allows it.
        const int y0 = rng.between(0, std::max(0, int(height_) - h - 40));
        // The shadow belongs to what lies behind the window, so it is blended before the body is
        // filled.
        shadow(x0, y0, w, h, std::max(2, int(10 / scale)));
        fill(x0, y0, w, h, {255, 255, 255});
        frame(x0, y0, w, h, {96, 96, 96});
        const Colour title = active ? Colour{44, 102, 190} : Colour{214, 214, 218};
        fill(x0 + 1, y0 + 1, w - 2, 27, title);
        const Colour titleText = active ? Colour{255, 255, 255} : Colour{60, 60, 60};
        const std::int8_t name[] = {5, 1, 12, 3, -1, 9, 2, 0, 4, 22, -1, 7, 1, 3};
        // The title ends 70 pixels before the right edge, clear of the three buttons, the leftmost
        // of which starts 64 pixels before it.
        text(x0 + 10, y0 + 8, name, int(sizeof name), titleText, x0 + w - 70);
        for (int b = 0; b < 3; ++b)
            frame(x0 + w - 24 - 20 * b, y0 + 8, 12, 12, titleText);
        // Toolbar: buttons with icons.
        fill(x0 + 1, y0 + 28, w - 2, 34, {240, 240, 240});
        fill(x0 + 1, y0 + 61, w - 2, 1, {210, 210, 210});
        // Button b ends at 36 * b + 32, so the condition keeps the last one within the window.
        // Each icon draws a seed, which ties the later choices to the window's width.
        for (int b = 0; 36 * b + 40 < w; ++b) {
            frame(x0 + 6 + 36 * b, y0 + 33, 26, 24, {200, 200, 200});
            thumbnail(rng, x0 + 11 + 36 * b, y0 + 37, 16, 16);
        }
        // Side bar with a list, then the document.
        const int top = y0 + 62, bottom = y0 + h - 1;
        const int side = w / 5;
        fill(x0 + 1, top, side, bottom - top, {246, 246, 248});
        fill(x0 + side, top, 1, bottom - top, {220, 220, 220});
        // Rows 24 pixels apart, for as long as a glyph's 13 pixels still end above the window's
        // lower border.
        for (int item = 0; top + 10 + 24 * item + 13 < bottom; ++item) {
            if (item == 2)
                fill(x0 + 1, top + 5 + 24 * item, side - 1, 22, {204, 222, 250});
            std::int8_t label[12];
            // At most 11 glyphs, within the label's 12.
            const int n = rng.between(4, 11);
            for (int k = 0; k < n; ++k)
                label[k] = std::int8_t(zipf_glyph(std::uint32_t(rng.next())));
            text(x0 + 10, top + 10 + 24 * item, label, n, {40, 40, 40}, x0 + side - 4);
        }
        const int left = x0 + side + 16, right = x0 + w - 16;
        int y = top + 14;
        // The draw comes first in the condition, so it is made whether or not there is room for a
        // picture.
        if (rng.between(0, 1) == 0 && right - left > 200 && bottom - y > 160) {
            // Four to three: a picture 320 pixels wide is 240 high. Text runs beside it for that
            // height, then goes on below at the full width.
            const int tw = std::min(320, (right - left) / 2), th = tw * 3 / 4;
            thumbnail(rng, left, y, tw, th);
            paragraphs(rng, left + tw + 16, y, right - left - tw - 16, th, {30, 30, 30});
            y += th + 18;
        }
        paragraphs(rng, left, y, right - left, bottom - y - 8, {30, 30, 30});
    }

    void task_bar(Rng &rng) {
        const int top = int(height_) - 40;
        fill(0, top, int(width_), 40, {36, 38, 46});
        // Icons 40 pixels apart, confined to the left half, which keeps them away from the clock.
        for (int i = 0; 40 * i + 60 < int(width_) / 2; ++i)
            thumbnail(rng, 12 + 40 * i, top + 8, 24, 24);
        const std::int8_t clock[] = {40, 41, -1, 42, 43};
        text(int(width_) - 60, top + 14, clock, 5, {230, 230, 230}, int(width_));
    }

    std::uint32_t width_, height_;
    int channels_;
    std::vector<std::uint8_t> pixels_; // RGBA, top row first
    Font font_;
};

// ---- flat ---------------------------------------------------------------------------------

// Tiles of one colour each, of the same size at every image size, so that every size has the
// same content per pixel and the cost per pixel can be compared across sizes.
class Flat final : public Scene {
public:
    // Tiles are 256 pixels at scale 1 and 32 at scale 8, never under 2. The scale must not be 0,
    // which recipes ensures for its own.
    Flat(std::uint32_t width, int channels, std::uint32_t scale)
        : width_(width), channels_(channels), tile_(std::max(2u, 256 / scale)) {}

    void row(std::uint32_t y, std::uint8_t *out) const override {
        for (std::uint32_t x = 0; x < width_; ++x) {
            // Pixels with the same tile numbers get the same hash, and so the same colour, without
            // any stored tiles.
            const std::uint32_t h = hash3(x / tile_, y / tile_, 0x666c6174);
            std::uint8_t *px = out + std::size_t(x) * channels_;
            // Red, green and blue are the three lowest bytes of the hash; a fourth channel is
            // opaque.
            for (int c = 0; c < channels_; ++c)
                px[c] = c == 3 ? 255 : std::uint8_t(h >> (8 * c));
        }
    }

private:
    std::uint32_t width_;
    int channels_;
    std::uint32_t tile_;
};

void add_variants(std::vector<Recipe> &out, const std::string &set, SceneKind kind,
                  std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
    // Four recipes of one size: RGB and RGBA, each plain and interlaced. The name carries the
    // differences, as in "-rgba-adam7.png" after the set's name.
    for (bool adam7 : {false, true})
        for (int channels : {3, 4}) {
            Recipe r;
            r.set = set;
            r.name = set + (channels == 4 ? "-rgba" : "-rgb") + (adam7 ? "-adam7" : "") + ".png";
            r.kind = kind;
            r.width = width;
            r.height = height;
            r.channels = channels;
            r.adam7 = adam7;
            r.scale = scale;
            out.push_back(r);
        }
}

} // namespace

std::string Recipe::key() const {
    // Joins the scene version with the recipe's fields, so a change to one of these gives another
    // key. The kind is not among them; in recipes the set decides it.
    return "scene " + std::to_string(kSceneVersion) + " " + set + " " + name + " " +
           std::to_string(width) + "x" + std::to_string(height) + " channels " +
           std::to_string(channels) + (adam7 ? " adam7" : "") + " scale " + std::to_string(scale);
}

std::vector<Recipe> recipes(const std::vector<std::string> &sets, std::uint32_t divisor) {
    // A divisor of 0 counts as 1. Both sides are divided, so 2 leaves a quarter of the pixels.
    divisor = std::max(divisor, 1u);
    std::vector<Recipe> out;
    // Names that match none of the three sets add nothing.
    for (const std::string &set : sets) {
        if (set == kPhotoSet) {
            add_variants(out, set, SceneKind::Photo, 4608 / divisor, 3456 / divisor, divisor);
            // One photo of 64 MP, the size one image on several threads is measured on.
            Recipe large;
            // Channels and interlacing are not set here and keep the defaults of Recipe.
            large.set = set;
            large.name = "photo-rgb-64mp.png";
            large.kind = SceneKind::Photo;
            large.width = 9216 / divisor;
            large.height = 6912 / divisor;
            large.scale = divisor;
            out.push_back(large);
        } else if (set == kScreenshotSet) {
            add_variants(out, set, SceneKind::Screenshot, 2560 / divisor, 1600 / divisor, divisor);
        } else if (set == kFlatSet) {
            for (std::uint32_t side : {1024u, 2048u, 4096u, 8192u})
                for (bool adam7 : {false, true}) {
                    Recipe r;
                    r.set = set;
                    r.kind = SceneKind::Flat;
                    r.width = r.height = side / divisor;
                    // Named after the reduced side: with a divisor of 4, the 8192 image becomes
                    // "flat-2048.png".
                    r.name = "flat-" + std::to_string(r.width) + (adam7 ? "-adam7" : "") + ".png";
                    r.adam7 = adam7;
                    r.scale = divisor;
                    out.push_back(r);
                }
        }
    }
    return out;
}

std::unique_ptr<Scene> make_scene(const Recipe &r) {
    switch (r.kind) {
    case SceneKind::Photo:
        // The same seed for all photos, so variants of one size show the same picture and differ
        // in alpha or interlacing.
        return std::make_unique<Photo>(r.width, r.height, r.channels, r.scale, 0x70686f746f);
    case SceneKind::Screenshot:
        return std::make_unique<Screenshot>(r.width, r.height, r.channels, r.scale);
    case SceneKind::Flat:
        break;
    }
    // Reached for Flat through the break; standing after the switch, it also gives the function a
    // result for a value outside the enum.
    return std::make_unique<Flat>(r.width, r.channels, r.scale);
}

} // namespace bench
