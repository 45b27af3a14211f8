// The inflater floors: what decoding would cost if it did nothing but inflate. The file's
// image data, joined once before timing, goes in through 32 KiB slices and comes out into one
// 32 KiB block that is thrown away as soon as it is full: the plug-in's own buffer sizes,
// without its chunk reading, row assembly, unfiltering or conversion.
#include <zlib.h>

#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "decoder.h"

namespace bench {
namespace {

constexpr std::size_t kBlock = 32768;

class ZlibFloor final : public Decoder {
public:
    bool decode(const PngFile &f, Output &) override {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            return false;
        const std::uint8_t *in = f.imageData.data();
        std::size_t left = f.imageData.size();
        int result = Z_OK;
        while (result == Z_OK) {
            if (zs.avail_in == 0) {
                if (left == 0)
                    break;
                const std::size_t n = std::min(left, kBlock);
                zs.next_in = const_cast<Bytef *>(in);
                zs.avail_in = uInt(n);
                in += n;
                left -= n;
            }
            zs.next_out = out_;
            zs.avail_out = kBlock;
            result = inflate(&zs, Z_NO_FLUSH);
        }
        inflateEnd(&zs);
        return result == Z_STREAM_END;
    }

private:
    std::uint8_t out_[kBlock];
};

class IsalFloor final : public Decoder {
public:
    bool decode(const PngFile &f, Output &) override {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_ZLIB;
        const std::uint8_t *in = f.imageData.data();
        std::size_t left = f.imageData.size();
        state_.avail_in = 0;
        while (state_.block_state != ISAL_BLOCK_FINISH) {
            if (state_.avail_in == 0 && left > 0) {
                const std::size_t n = std::min(left, kBlock);
                state_.next_in = const_cast<std::uint8_t *>(in);
                state_.avail_in = std::uint32_t(n);
                in += n;
                left -= n;
            }
            // With its input used up, the inflater may still hold output of its own: only a
            // call that moves nothing means the stream ends before its last block.
            const std::uint32_t inBefore = state_.avail_in;
            state_.next_out = out_;
            state_.avail_out = kBlock;
            if (isal_inflate(&state_) < 0)
                return false;
            if (state_.avail_in == inBefore && state_.avail_out == kBlock &&
                state_.block_state != ISAL_BLOCK_FINISH && left == 0)
                return false;
        }
        return true;
    }

private:
    inflate_state state_; // large: held by the floor rather than set up per file
    std::uint8_t out_[kBlock];
};

} // namespace

std::unique_ptr<Decoder> make_zlib_floor() { return std::make_unique<ZlibFloor>(); }
std::unique_ptr<Decoder> make_isal_floor() { return std::make_unique<IsalFloor>(); }

} // namespace bench
