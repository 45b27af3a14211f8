// An APNG's animation read for people: acTL's frame count and plays, fcTL's frames.
#include <initializer_list>

#include "chunk_walk.h"
#include "png_meta.h"

namespace pngdib {
namespace {

// The shifted bytes are widened first; as a plain int, a first byte of 0x80 or more shifted by 24
// would reach the sign bit. 00 00 01 2C gives 300.
std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

// Fills only the two fields acTL holds; frameChunks and defaultImageIsFrame, which animation_text
// also reads, must come from the caller.
bool animation_of(const Bytes &actl, Animation &out) {
    if (actl.size() != 8)
        return false;
    out.frames = be32(actl.data());
    out.plays = be32(actl.data() + 4);
    return true;
}

std::string animation_text(const Animation &a) {
    std::string out = "animated: " + grouped(a.frames) + (a.frames == 1 ? " frame" : " frames");
    if (a.frameChunks != a.frames)
        out += " (the file holds " + grouped(a.frameChunks) + " frame controls)";
    out += a.plays == 0 ? ", played without end"
                        : ", played " + grouped(a.plays) + (a.plays == 1 ? " time" : " times");
    return out + "; decode writes the default image, which " +
           (a.defaultImageIsFrame ? "is the first frame" : "is not part of the animation");
}

// The 26 bytes are five 4-byte numbers, two 2-byte delay parts at 20 and 22, and one byte each for
// dispose and blend. Values are taken as they stand, without range checks.
bool frame_control_of(const Bytes &f, FrameControl &out) {
    if (f.size() != 26)
        return false;
    out.sequence = be32(f.data());
    out.width = be32(f.data() + 4);
    out.height = be32(f.data() + 8);
    out.x = be32(f.data() + 12);
    out.y = be32(f.data() + 16);
    out.delayNumerator = unsigned(f[20]) << 8 | f[21];
    out.delayDenominator = unsigned(f[22]) << 8 | f[23];
    out.dispose = f[24];
    out.blend = f[25];
    return true;
}

std::string frame_control_text(const FrameControl &f) {
    // A value past the end of the names prints as its number, so dispose 3 shows as "3" rather
    // than reading beyond the list.
    auto word = [](unsigned v, std::initializer_list<const char *> names) {
        return v < names.size() ? std::string(names.begin()[v]) : std::to_string(v);
    };
    // A denominator of 0 means hundredths of a second.
    const unsigned denominator = f.delayDenominator ? f.delayDenominator : 100;
    return grouped(f.width) + " x " + grouped(f.height) + " at " + grouped(f.x) + "," +
           grouped(f.y) + ", shown " + std::to_string(f.delayNumerator) + "/" +
           std::to_string(denominator) + " s, dispose " +
           word(f.dispose, {"none", "to the background", "to the previous frame"}) + ", blend " +
           word(f.blend, {"source", "over"}) + ", sequence number " + grouped(f.sequence);
}

} // namespace pngdib
