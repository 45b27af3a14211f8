// The inflater floors: what decoding would cost if it did nothing but inflate the file's image
// data, joined once before timing, without chunk reading, row assembly, unfiltering or
// conversion. The zlib floor streams it as the plug-in does: 32 KiB slices in, one 32 KiB
// block out that is thrown away as soon as it is full; kxinflate, the plug-in's inflater, alone,
// the same way, so that each file's inflating can be told from the rest of the plug-in's work. The
// libdeflate floor is not streaming: all of it in one call.
#include <zlib.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "decoder.h"
#include "inflate/inflate.h"

namespace bench {
namespace {

constexpr std::size_t kBlock = 32768;

// The image data in slices of at most kBlock bytes, as the plug-in's fills take it.
class Slices {
public:
    explicit Slices(const std::vector<std::uint8_t> &data) : in_(data.data()), left_(data.size()) {}
    // The next slice, at `at`: its size, 0 once the data is used up.
    std::size_t next(const std::uint8_t *&at) {
        const std::size_t n = std::min(left_, kBlock);
        at = in_;
        in_ += n;
        left_ -= n;
        return n;
    }

private:
    const std::uint8_t *in_;
    std::size_t left_;
};

class ZlibFloor final : public Decoder {
public:
    bool decode(const PngFile &f, Output &) override {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            return false;
        Slices slices(f.imageData);
        int result = Z_OK;
        while (result == Z_OK) {
            if (zs.avail_in == 0) {
                const std::uint8_t *at;
                const std::size_t n = slices.next(at);
                if (n == 0)
                    break;
                zs.next_in = const_cast<Bytef *>(at);
                zs.avail_in = uInt(n);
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

// kxinflate, the plug-in's inflater, on its own: the plug-in's fills (32 KiB slices in, one 32 KiB
// block out) with no chunk reading, row assembly, unfiltering or conversion around them.
class KxinflateFloor final : public Decoder {
public:
    KxinflateFloor() : state_(kx::infl::create(kMalloc)) {}
    ~KxinflateFloor() override { kx::infl::destroy(state_, kMalloc); }
    KxinflateFloor(const KxinflateFloor &) = delete;
    KxinflateFloor &operator=(const KxinflateFloor &) = delete;

    bool decode(const PngFile &f, Output &) override {
        if (!state_)
            return false;
        kx::infl::reset(*state_);
        kx::infl::Stream zs{};
        Slices slices(f.imageData);
        for (;;) {
            if (zs.availIn == 0)
                zs.availIn = slices.next(zs.nextIn);
            zs.nextOut = out_;
            zs.availOut = kBlock;
            const std::size_t inBefore = zs.availIn;
            const kx::infl::Result r = kx::infl::run(*state_, zs);
            if (r != kx::infl::Result::Running)
                return r == kx::infl::Result::End;
            if (zs.availOut == kBlock && zs.availIn == inBefore)
                return false; // nothing moved: the data ends before the stream does
        }
    }

private:
    static void *allocate(void *, std::size_t bytes) { return std::malloc(bytes); }
    static void release(void *, void *block) { std::free(block); }
    static constexpr kx::infl::Allocator kMalloc{allocate, release, nullptr};
    kx::infl::State *state_;
    std::uint8_t out_[kBlock];
};

// The fastest inflate known to the bench, as a floor below any streaming inflater: the whole
// image data in one call into one buffer that holds all of it (grown in the untimed first
// run, then kept).
class LibdeflateFloor final : public Decoder {
public:
    LibdeflateFloor() : d_(libdeflate_alloc_decompressor()) {}
    ~LibdeflateFloor() override { libdeflate_free_decompressor(d_); }
    LibdeflateFloor(const LibdeflateFloor &) = delete;
    LibdeflateFloor &operator=(const LibdeflateFloor &) = delete;

    bool decode(const PngFile &f, Output &) override {
        if (!d_)
            return false;
        if (out_.size() < kBlock)
            out_.resize(kBlock);
        for (;;) {
            std::size_t made = 0;
            const libdeflate_result r = libdeflate_zlib_decompress(d_, f.imageData.data(),
                                                                   f.imageData.size(), out_.data(),
                                                                   out_.size(), &made);
            if (r == LIBDEFLATE_SUCCESS)
                return true;
            if (r != LIBDEFLATE_INSUFFICIENT_SPACE || out_.size() >= kMostOutput)
                return false;
            out_.resize(out_.size() * 2);
        }
    }

private:
    static constexpr std::size_t kMostOutput = std::size_t{1} << 31;
    libdeflate_decompressor *d_;
    std::vector<std::uint8_t> out_;
};

} // namespace

std::unique_ptr<Decoder> make_zlib_floor() { return std::make_unique<ZlibFloor>(); }
std::unique_ptr<Decoder> make_libdeflate_floor() { return std::make_unique<LibdeflateFloor>(); }
std::unique_ptr<Decoder> make_kxinflate_floor() { return std::make_unique<KxinflateFloor>(); }

} // namespace bench
