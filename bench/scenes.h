// What the bench's own images show, one row at a time: photo-like (smooth fields with texture,
// soft-edged shapes and sensor noise), screenshot-like (a desktop with windows, flat panels,
// buttons, anti-aliased text and thumbnails) and flat (large tiles of one colour each). Every
// pixel follows from the recipe alone, so that the same recipe gives the same file on every
// machine and in every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class SceneKind { Photo, Screenshot, Flat };

struct Recipe {
    std::string set;  // the folder the image goes to: "photo", "screenshot" or "flat"
    std::string name; // its file name
    SceneKind kind = SceneKind::Flat;
    std::uint32_t width = 0, height = 0;
    int channels = 3;        // 3: RGB, 4: RGBA, 8 bits each
    bool adam7 = false;      // interlaced
    std::uint32_t scale = 1; // the divisor of the full sizes; features shrink with it

    // The words that decide every byte of the file, for the cache's record.
    std::string key() const;
};

// The images of `sets` (among "photo", "screenshot", "flat"), at the full sizes divided by
// `divisor`: photos of 16 MP and screenshots of 4 MP, RGB and RGBA, Adam7 and not, and one RGB
// photo of 64 MP; flat RGB images of 1, 4, 16 and 64 MP, Adam7 and not. Unknown set names are
// ignored.
std::vector<Recipe> recipes(const std::vector<std::string> &sets, std::uint32_t divisor);

class Scene {
public:
    virtual ~Scene() = default;
    // Writes row `y` (below the recipe's height), width × channels bytes.
    virtual void row(std::uint32_t y, std::uint8_t *out) const = 0;
};

std::unique_ptr<Scene> make_scene(const Recipe &r);

} // namespace bench
