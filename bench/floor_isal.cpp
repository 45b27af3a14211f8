// ISA-L's igzip as a streaming floor, where the bench is built with it (Debian libisal-dev);
// the bench runs without it otherwise. The image data goes in through 32 KiB slices and comes
// out into one 32 KiB block, as for the zlib floor.
#include <algorithm>
#include <string>

#include "decoder.h"

#ifdef KXPNG_BENCH_WITH_ISAL
#include <isa-l.h>
#include <isa-l/igzip_lib.h>

namespace bench {
namespace {

constexpr std::size_t kBlock = 32768;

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

std::unique_ptr<Decoder> make_isal_floor() { return std::make_unique<IsalFloor>(); }

std::string isal_version() {
    return std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
           std::to_string(ISAL_PATCH_VERSION);
}

} // namespace bench
#else
namespace bench {

std::unique_ptr<Decoder> make_isal_floor() { return nullptr; }
std::string isal_version() { return {}; }

} // namespace bench
#endif
