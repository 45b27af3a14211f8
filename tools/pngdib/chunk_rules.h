// The rules of PNG that the chunk walk checks, chunk by chunk: order and count, lengths, the
// image header, and the values pngcheck checks (gamma, units, intents, keywords, sBIT against
// the bit depth, a background index against the palette). Each broken rule becomes a finding
// weighed by what it costs the image: Fatal where no decoder can make the image from the file
// as it stands, Error where the image survives the broken rule.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chunk_walk.h"

namespace pngdib {

class ChunkRules {
public:
    // The findings of the complete chunk `c` at its place in the file, `crc` among them when
    // its CRC is wrong, appended to `walk` in the order that explains the chunk best: for a
    // chunk of a type PNG defines, a wrong place or length first (a wrong length also makes
    // the CRC cover the wrong bytes), then the CRC, then its values (which damage explains);
    // for any other type, the CRC first (the type itself may be what is damaged).
    void check(const ChunkRecord &c, ChunkWalk &walk, const Finding *crc);
    // The rules only the end of the file can tell.
    void finish(ChunkWalk &walk) const;

private:
    Finding place_rule(const ChunkRecord &c, const IhdrFields &h) const;
    Finding length_rule(const ChunkRecord &c, const IhdrFields &h) const;
    Finding value_rule(const ChunkRecord &c, const IhdrFields &h) const;

    std::set<std::string> seen_;
    std::size_t count_ = 0;
    bool idatRunEnded_ = false; // a chunk other than IDAT followed the image data
    std::string lastType_;
    std::uint32_t paletteEntries_ = 0;
};

// Whether PNG (with its extensions registered for APNG, Exif and the colour chunks) defines
// chunks of `type`.
bool is_known_chunk_type(const std::string &type);

// "the tEXt chunk at byte 33"
std::string chunk_at(const ChunkRecord &c);

} // namespace pngdib
