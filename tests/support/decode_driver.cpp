#include "decode_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "kxpng.h"
#include "last_error.h"
#include "le_bytes.h"
#include "mem_host.h"

namespace kxtest {
namespace {

constexpr std::uint64_t kBufferLimit = 1u << 20; // bytes of one row request the host allocates
constexpr std::uint64_t kRowLimit = 8192;        // rows of one request the host asks for
constexpr std::uint32_t kClipStride = 4096;      // rows beyond the limit: the host reads a clip
constexpr std::uint32_t kValueLimit = 1u << 24;  // the largest option value or list it takes
constexpr std::uint32_t kBandedRows = 512;       // rows read band by band; the rest in one go
constexpr std::uint8_t kFill = 0xA5;             // bytes the plug-in must leave as they are
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr const char *kReadError = "Error reading from file.";
constexpr const char *kBadHeader = "Invalid PNG header information.";
constexpr const char *kNoMemory = "Unable to allocate memory for image.";
constexpr const char *kDataEnds = "Unexpected End of PNG File reached.";
constexpr const char *kInterlacedDataEnds = "Error - unable to read a portion of an interlaced PNG file.";

// Exactly `size` bytes, never a null pointer (not even for 0 bytes), filled with `fill`.
class Buffer {
public:
    explicit Buffer(std::size_t size, std::uint8_t fill = 0)
        : bytes_(new std::uint8_t[size]), size_(size) {
        std::memset(bytes_.get(), fill, size);
    }
    std::uint8_t *data() { return bytes_.get(); }
    const std::uint8_t *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool all(std::uint8_t v) const {
        return std::all_of(bytes_.get(), bytes_.get() + size_,
                           [v](std::uint8_t b) { return b == v; });
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

// A request's buffer: `rows` rows of `stride` bytes whose last row holds image row `first`, and
// the request's status.
struct Band {
    Buffer buffer;
    std::uint32_t first, rows, stride;
    std::int32_t status = STATUS_OK;
    bool failed() const { return status != STATUS_OK; }
    const std::uint8_t *row(std::uint32_t imageRow) const {
        return buffer.data() + std::size_t{rows - 1 - (imageRow - first)} * stride;
    }
};

class Driver {
public:
    Driver(const std::vector<std::uint8_t> &png, const DrivePlan &plan)
        : host_(with_prefix(png, plan.prefix)), plan_(plan), png_(png) {
        host_.signed_relative_seeks(plan.signedSeeks);
        host_.short_reads(plan.readCap);
        constexpr MemHost::ReadLie kReadLies[] = {MemHost::ReadLie::None,
                                                  MemHost::ReadLie::LargerCount,
                                                  MemHost::ReadLie::MinusOne};
        constexpr MemHost::SeekLie kSeekLies[] = {MemHost::SeekLie::None, MemHost::SeekLie::Zero,
                                                  MemHost::SeekLie::Wrong};
        host_.lie_on_reads(kReadLies[plan.readLie % 3], plan.lieEvery);
        host_.lie_on_seeks(kSeekLies[plan.seekLie % 3], plan.lieEvery);
    }

    ~Driver() {
        if (image_)
            KXDLclose_image(image_);
    }

    std::string run();

private:
    bool ok() const { return failure_.empty(); }
    void fail(const std::string &what) {
        if (failure_.empty())
            failure_ = what;
    }
    void expect(bool condition, const char *what) {
        if (!condition)
            fail(what);
    }
    // A call's status must be one of `allowed`; the error slot must show `error_` afterwards.
    bool status(const char *call, std::int32_t got, std::initializer_list<std::int32_t> allowed) {
        if (std::find(allowed.begin(), allowed.end(), got) == allowed.end())
            fail(std::string(call) + " returned status " + std::to_string(got));
        const std::string now = last_error();
        if (now != error_)
            fail(std::string(call) + " left the error message \"" + now + "\", not \"" + error_ +
                 "\"");
        return ok();
    }

    bool lying_host() const { return plan_.readLie % 3 != 0 || plan_.seekLie % 3 != 0; }
    // A call that positions the file: a host whose seeks lie may see it refused with status 3
    // and error 2, which it must then read in the error slot.
    bool positioning_status(const char *call, std::int32_t got);
    void forge_handles(const char *phase);
    void refuse_freed(ImageHandle freed);
    void read_hostile_requests();

    void verify();
    bool init();
    void close_image();
    bool build_dib();
    void read_interlace_flag();
    void query_options(const char *phase);
    void query_value(const std::string &name);

    Band request(std::uint32_t first, std::uint32_t rows, std::uint32_t stride,
                 std::uint32_t sourceOffset = 0);
    void expect_rows_status(std::int32_t got);
    void compare(const Band &band, std::uint32_t upTo, const char *what);
    void expect_same_verdict(bool failed, const char *what);
    void restart();

    void read_whole();
    void read_bands();
    void read_across_reopen();
    void read_after_jumps();
    void read_odd();

    std::uint32_t band_size(std::uint32_t i) const {
        const std::uint32_t sizes[4] = {1u + (plan_.bands & 3u), 1u + ((plan_.bands >> 2) & 7u),
                                        (plan_.bands >> 5) & 7u, 1u};
        return sizes[i % 4];
    }

    MemHost host_;
    DrivePlan plan_;
    const std::vector<std::uint8_t> &png_;
    HostFile file_ = nullptr;
    ImageHandle image_ = nullptr;
    std::string error_;   // the message the calling thread's error slot must show
    std::string failure_; // the first broken promise

    std::uint32_t width_ = 0, height_ = 0, bitCount_ = 0;
    std::uint64_t dibStride_ = 0;
    std::uint32_t stride_ = 0, rows_ = 0; // the host's whole-image request
    bool interlaced_ = true;              // rows are compared only once known not to be
    bool positionKept_ = true;            // false after a failed fetch moved the file
    std::unique_ptr<Band> whole_;
};

std::string Driver::run() {
    KXDLimg_name(nullptr); // error 4: a message every successful call must leave alone
    error_ = "Invalid image handle.";
    status("KXDLimg_name(null)", STATUS_BAD_HANDLE, {STATUS_BAD_HANDLE});

    verify();
    if (!init())
        return failure_;
    read_interlace_flag();

    if (plan_.readEarly) {
        // Before KXDLbuildDIBhead there is no row buffer: nothing may happen.
        Band early = request(0, 2, 16);
        expect(early.buffer.all(0), "a request before KXDLbuildDIBhead wrote rows");
    }
    query_options("after KXDLinit_image");
    if (ok() && build_dib()) {
        if (plan_.readEarly) {
            request(0, 2, 16); // Initialised: the reader finds no image data at position 0
            restart();
        }
        positioning_status("KXDLopen", KXDLopen(image_));
        read_whole();
        forge_handles("while open");
        query_options("while open");
        read_bands();
        read_across_reopen();
        read_after_jumps();
        read_odd();
        read_hostile_requests();
    }
    forge_handles("before KXDLclose_image");
    const ImageHandle freed = image_;
    close_image();
    refuse_freed(freed);
    return failure_;
}

bool Driver::positioning_status(const char *call, std::int32_t got) {
    if (got == STATUS_READ_ERROR && plan_.seekLie % 3 != 0)
        error_ = "Error reading from file.";
    return status(call, got, {STATUS_OK, plan_.seekLie % 3 != 0 ? STATUS_READ_ERROR : STATUS_OK});
}

// Handles near the image's own name its other blocks (or nothing): none may lock as an image,
// and the image must read on unharmed afterwards.
void Driver::forge_handles(const char *phase) {
    if (!plan_.forgeHandles || !image_ || !ok())
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(image_);
    for (int d : {-3, -2, -1, 1, 2, 3, 4, 5, 6}) {
        const auto forged = reinterpret_cast<ImageHandle>(base + static_cast<std::uintptr_t>(d));
        const std::string what = std::string("a forged handle (") + phase + ", " +
                                 std::to_string(d) + ")";
        error_ = "Invalid image handle.";
        std::uint32_t size = 0;
        Buffer row(16, kFill);
        status((what + ": KXDLimg_name").c_str(), KXDLimg_name(forged), {STATUS_BAD_HANDLE});
        status((what + ": KXDLOptionNames").c_str(), KXDLOptionNames(forged, nullptr, &size),
               {STATUS_BAD_HANDLE});
        status((what + ": KXDLset_row").c_str(), KXDLset_row(forged, 0), {STATUS_BAD_HANDLE});
        status((what + ": KXDLread_rows").c_str(),
               KXDLread_rows(forged, row.data(), 1, 16, 0, nullptr), {STATUS_BAD_HANDLE});
        status((what + ": KXDLclose_keep").c_str(), KXDLclose_keep(forged), {STATUS_BAD_HANDLE});
        status((what + ": KXDLclose_image").c_str(), KXDLclose_image(forged), {STATUS_BAD_HANDLE});
        expect(row.all(kFill) && size == 0, "a call with a forged handle wrote the host's buffers");
    }
}

void Driver::refuse_freed(ImageHandle freed) {
    if (!plan_.forgeHandles || !freed || !ok())
        return;
    error_ = "Invalid image handle.";
    status("KXDLimg_name of a freed image", KXDLimg_name(freed), {STATUS_BAD_HANDLE});
    status("KXDLclose_image of a freed image", KXDLclose_image(freed), {STATUS_BAD_HANDLE});
}

// Requests no careful host makes: a null buffer for rows, and every row there could be at
// stride 0 (a 1-byte buffer holds them all). Each must return at once with status 1.
void Driver::read_hostile_requests() {
    restart();
    expect_rows_status(KXDLread_rows(image_, nullptr, 5, stride_, 0, nullptr));
    restart();
    Buffer one(1, kFill);
    expect_rows_status(KXDLread_rows(image_, one.data(), 0xFFFFFFFFu, 0, 0, nullptr));
    expect(one.all(kFill), "a request at stride 0 wrote a byte");
    restart();
}

void Driver::verify() {
    std::uint8_t first[8] = {};
    std::copy_n(png_.begin(), std::min<std::size_t>(8, png_.size()), first);
    const std::int32_t answer = KXDLverify_img(first);
    expect(answer == (std::memcmp(first, kSignature, 8) == 0 ? 1 : 0),
           "KXDLverify_img disagrees with the signature");
}

bool Driver::init() {
    file_ = host_.open_file();
    const std::int32_t s = KXDLinit_image(host_.file_name(), &image_, file_, plan_.prefix, nullptr,
                                          host_.io());
    if (s == STATUS_OK) {
        expect(image_ != nullptr, "KXDLinit_image succeeded without a handle");
        return ok();
    }
    expect(image_ == nullptr, "a failed KXDLinit_image left a handle");
    image_ = nullptr;
    // A file cut short, or a header PNG does not allow: both status 3, each with its message.
    if (s == STATUS_READ_ERROR)
        error_ = last_error() == kBadHeader ? kBadHeader : kReadError;
    else if (s == STATUS_NO_ROOM)
        error_ = kNoMemory;
    status("KXDLinit_image", s, {STATUS_READ_ERROR, STATUS_NO_ROOM});
    // The file stays the host's, which closes it.
    if (host_.is_open(file_))
        host_.io()->close(file_);
    expect(host_.open_handles() == 0, "a failed KXDLinit_image opened a file it did not close");
    expect(host_.misuse() == 0, "the plug-in misused the host's callbacks");
    return false;
}

void Driver::close_image() {
    if (!image_)
        return;
    const std::int32_t s = KXDLclose_image(image_);
    image_ = nullptr;
    status("KXDLclose_image", s, {STATUS_OK});
    expect(host_.open_handles() == 0, "a file handle outlived KXDLclose_image");
    expect(host_.misuse() == 0, "the plug-in misused the host's callbacks");
}

bool Driver::build_dib() {
    Buffer info(KX_IMAGE_INFO_MIN_SIZE, kFill);
    const std::int32_t s = KXDLbuildDIBhead(image_, info.data());
    if (!status("KXDLbuildDIBhead", s, {STATUS_OK, STATUS_NO_ROOM}))
        return false;
    const std::uint8_t *record = info.data();
    for (std::size_t i = 0; i < info.size(); ++i) {
        const bool written = (i >= 8 && i < 28) || (i >= 128 && i < 132);
        if (!written && record[i] != kFill)
            return fail("KXDLbuildDIBhead wrote outside its fields of the record"), false;
    }
    expect(le32(record + KX_IMAGE_INFO_ZERO) == 0 && le32(record + KX_IMAGE_INFO_ONE) == 1,
           "KXDLbuildDIBhead's fixed fields");
    const bool handedOver = !std::all_of(record + 8, record + 16,
                                         [](std::uint8_t b) { return b == kFill; });
    if (!handedOver) {
        expect(s == STATUS_NO_ROOM, "KXDLbuildDIBhead succeeded without a header block");
        return false;
    }
    std::uint8_t *block = nullptr;
    std::memcpy(&block, record + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
    if (!block)
        return fail("KXDLbuildDIBhead handed over a null header block"), false;
    const std::uint32_t colours = le32(block + 32);
    if (le32(block) != 40 || colours > 256) {
        std::free(block);
        return fail("the DIB header block is malformed"), false;
    }
    // Touch every byte the host may read: header, colour table and the 4 closing zeros.
    const std::size_t blockBytes = 44 + 4 * std::size_t{colours};
    unsigned sum = 0;
    for (std::size_t i = 0; i < blockBytes; ++i)
        sum += block[i];
    expect(sum != ~0u, "unreachable");
    expect(le32(block + blockBytes - 4) == 0, "the DIB header block does not end in zeros");
    width_ = le32(block + 4);
    height_ = le32(block + 8);
    bitCount_ = block[14] | block[15] << 8;
    expect(width_ == le32(record + KX_IMAGE_INFO_WIDTH) &&
               height_ == le32(record + KX_IMAGE_INFO_HEIGHT),
           "the record's size and the DIB header's differ");
    std::free(block);

    dibStride_ = (std::uint64_t{width_} * bitCount_ + 31) / 32 * 4;
    stride_ = dibStride_ <= kBufferLimit ? static_cast<std::uint32_t>(dibStride_) : kClipStride;
    rows_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({height_, kBufferLimit / std::max(stride_, 1u), kRowLimit}));
    return s == STATUS_OK && ok();
}

// Rows are compared band against whole only for an image known not to be interlaced: the
// store says so when it answers for "EXTENSION" but has no "INTERLACE".
void Driver::read_interlace_flag() {
    std::uint32_t size = 0;
    const bool answers = KXDLOptionValue(image_, "EXTENSION", nullptr, nullptr, &size) ==
                         STATUS_NO_ROOM;
    size = 0;
    const bool flagged = KXDLOptionValue(image_, "INTERLACE", nullptr, nullptr, &size) !=
                         STATUS_NOT_AVAILABLE;
    interlaced_ = !answers || flagged;
    status("KXDLOptionValue", STATUS_OK, {STATUS_OK});
}

Band Driver::request(std::uint32_t first, std::uint32_t rows, std::uint32_t stride,
                     std::uint32_t sourceOffset) {
    Band band{Buffer(std::size_t{rows} * stride), first, rows, stride};
    band.status = KXDLread_rows(image_, band.buffer.data(), rows, stride, sourceOffset, nullptr);
    expect_rows_status(band.status);
    return band;
}

// Image data that ends early or is damaged fails a request with status 3 and its message: the
// interlaced one only for an image that may be interlaced (one that asked for it, where a
// later header may have taken it back, or one whose options do not say); memory that runs
// out, with status 6.
void Driver::expect_rows_status(std::int32_t got) {
    if (got == STATUS_READ_ERROR) {
        error_ = interlaced_ && last_error() == kInterlacedDataEnds ? kInterlacedDataEnds : kDataEnds;
    } else if (got == STATUS_NO_ROOM) {
        error_ = kNoMemory;
    }
    status("KXDLread_rows", got, {STATUS_OK, STATUS_READ_ERROR, STATUS_NO_ROOM});
}

// Requests that cover the same rows of an image without interlace meet the same data: they
// fail alike, however the rows were asked for.
void Driver::expect_same_verdict(bool failed, const char *what) {
    if (interlaced_ || !positionKept_ || lying_host() || !whole_ || !ok())
        return;
    if (failed != whole_->failed())
        fail(std::string(what) + (failed ? " failed where the whole read did not"
                                         : " succeeded where the whole read failed"));
}

// The band's rows below `upTo` must be the whole image's.
void Driver::compare(const Band &band, std::uint32_t upTo, const char *what) {
    if (interlaced_ || !positionKept_ || lying_host() || !whole_ || !ok())
        return;
    for (std::uint32_t r = band.first; r < band.first + band.rows && r < upTo && r < rows_; ++r)
        if (std::memcmp(band.row(r), whole_->row(r), band.stride) != 0)
            return fail(std::string(what) + ": row " + std::to_string(r) +
                        " differs from the whole read");
}

void Driver::restart() {
    positioning_status("KXDLset_row", KXDLset_row(image_, 0));
    positionKept_ = true;
}

void Driver::read_whole() { whole_ = std::make_unique<Band>(request(0, rows_, stride_)); }

void Driver::read_bands() {
    restart();
    const Band again = request(0, rows_, stride_);
    // Even an interlaced image must come out the same from a restarted decoder.
    if (positionKept_ && !lying_host() &&
        std::memcmp(again.buffer.data(), whole_->buffer.data(), again.buffer.size()) != 0)
        fail("a restarted whole read differs from the first");
    if (positionKept_ && !lying_host() && again.status != whole_->status)
        fail("a restarted whole read has another status than the first");

    restart();
    std::uint32_t done = 0;
    bool failed = false; // a band has failed: every later band that asks for rows fails too
    for (std::uint32_t i = 0; done < rows_ && ok(); ++i) {
        const std::uint32_t rows = done < kBandedRows ? std::min(band_size(i), rows_ - done)
                                                      : rows_ - done;
        const Band band = request(done, rows, stride_);
        compare(band, rows_, "banded read");
        if (failed && rows > 0 && !band.failed() && !interlaced_ && positionKept_)
            fail("a band after a failed one succeeded: the end of the data moved");
        failed = failed || band.failed();
        done += rows;
        if (plan_.queryBetween && i == 1)
            query_options("between bands");
    }
    expect_same_verdict(failed, "the banded read");
}

void Driver::read_across_reopen() {
    restart();
    const std::uint32_t split = std::min<std::uint32_t>(rows_, plan_.splitRow);
    const Band before = request(0, split, stride_);
    compare(before, rows_, "before KXDLclose_keep");
    status("KXDLclose_keep", KXDLclose_keep(image_), {STATUS_OK});
    positionKept_ = true; // the decoder went back to the first image-data chunk
    expect(!host_.is_open(file_), "KXDLclose_keep left the file open");
    if (plan_.failReopen) {
        host_.fail_opens(1);
        error_ = "Cannot open file.";
        status("KXDLopen", KXDLopen(image_), {STATUS_OPEN_ERROR});
    }
    if (!positioning_status("KXDLopen", KXDLopen(image_)))
        return;
    const Band after = request(split, rows_ - split, stride_);
    compare(after, rows_, "after KXDLclose_keep and KXDLopen");
    expect_same_verdict(before.failed() || after.failed(), "the read across KXDLclose_keep");
}

void Driver::read_after_jumps() {
    restart();
    const std::uint32_t few = std::min<std::uint32_t>(rows_, 3);
    compare(request(0, few, stride_), rows_, "first rows");
    // Forward: the rows in between are decoded and dropped.
    const std::uint32_t ahead = few + plan_.splitRow;
    positioning_status("KXDLset_row", KXDLset_row(image_, ahead));
    if (ahead < rows_)
        compare(request(ahead, std::min(rows_ - ahead, 4u), stride_), rows_, "after set_row forward");
    // Back: the decoder restarts and drops the rows before the one asked for.
    const std::uint32_t back = ahead / 2;
    positioning_status("KXDLset_row", KXDLset_row(image_, back));
    positionKept_ = true;
    if (back < rows_)
        compare(request(back, std::min(rows_ - back, 4u), stride_), rows_, "after set_row back");
}

// A stride shorter or longer than the DIB row, a skip into the row, and rows past the last.
void Driver::read_odd() {
    if (plan_.dibTwice && !build_dib())
        return;
    restart();
    const std::int64_t wanted = std::int64_t{stride_} + plan_.strideDelta;
    const auto stride = static_cast<std::uint32_t>(std::max<std::int64_t>(wanted, 1));
    const auto rows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({std::uint64_t{height_} + 2, kBufferLimit / stride, kRowLimit}));
    const Band odd = request(0, rows, stride, plan_.sourceOffset);
    // Stride and offset change what is delivered, not what is decoded.
    if (rows >= height_ && rows_ == height_)
        expect_same_verdict(odd.failed(), "a request with an odd stride and offset");
}

void Driver::query_options(const char *phase) {
    const std::string where = std::string(" (") + phase + ")";
    std::uint32_t size = 0;
    std::int32_t s = KXDLOptionNames(image_, nullptr, &size);
    if (!status(("KXDLOptionNames, no buffer" + where).c_str(), s, {STATUS_NO_ROOM}))
        return;
    const std::uint32_t needed = size;
    if (needed < 2)
        return fail("the names list needs " + std::to_string(needed) + " bytes" + where);
    if (needed > kValueLimit)
        return; // the host declines a list that long

    Buffer none(0);
    size = 0;
    s = KXDLOptionNames(image_, reinterpret_cast<char *>(none.data()), &size);
    status("KXDLOptionNames, no room", s, {STATUS_NO_ROOM});
    expect(size == needed, "KXDLOptionNames with no room reported another size");

    Buffer small(needed - 1, kFill);
    size = needed - 1;
    s = KXDLOptionNames(image_, reinterpret_cast<char *>(small.data()), &size);
    status("KXDLOptionNames, one byte short", s, {STATUS_NO_ROOM});
    expect(size == needed && small.all(kFill), "KXDLOptionNames one byte short");

    Buffer exact(needed, kFill);
    size = needed;
    s = KXDLOptionNames(image_, reinterpret_cast<char *>(exact.data()), &size);
    if (!status(("KXDLOptionNames" + where).c_str(), s, {STATUS_OK}))
        return;
    const char *list = reinterpret_cast<const char *>(exact.data());
    expect(size == needed && std::memchr(list, 0, needed) == list + needed - 1 && list[0] == '|' &&
               list[needed - 2] == '|',
           "the names list is not \"|NAME|...|\" and its zero");
    if (!ok())
        return;
    // Names stand between bars; a bar inside a name splits it, and the pieces are asked too.
    for (const char *at = list + 1; at < list + needed - 1 && ok();) {
        const char *bar = static_cast<const char *>(std::memchr(at, '|', list + needed - 1 - at));
        query_value(std::string(at, bar));
        at = bar + 1;
    }
}

void Driver::query_value(const std::string &name) {
    const char *n = name.c_str();
    constexpr std::uint32_t kNoType = 0x5A5A5A5A;
    std::uint32_t size = 0, type = kNoType;
    std::int32_t s = KXDLOptionValue(image_, n, nullptr, &type, &size);
    if (!status("KXDLOptionValue, no buffer", s, {STATUS_NO_ROOM, STATUS_NOT_AVAILABLE}))
        return;
    if (s == STATUS_NOT_AVAILABLE)
        return expect(size == 0 && type == kNoType, "KXDLOptionValue of a missing name");
    const std::uint32_t needed = size, kind = type;
    if (needed == 0)
        return fail("option " + name + " needs 0 bytes");
    if (needed > kValueLimit)
        return; // the host declines a value that long

    Buffer none(0);
    size = 0;
    s = KXDLOptionValue(image_, n, none.data(), nullptr, &size);
    status("KXDLOptionValue, no room", s, {STATUS_NO_ROOM});
    expect(size == needed, "KXDLOptionValue with no room reported another size");

    Buffer small(needed - 1, kFill);
    size = needed - 1;
    type = kNoType;
    s = KXDLOptionValue(image_, n, small.data(), &type, &size);
    status("KXDLOptionValue, one byte short", s, {STATUS_NO_ROOM});
    expect(size == needed && type == kind && small.all(kFill), "KXDLOptionValue one byte short");

    Buffer exact(needed, kFill);
    size = needed;
    type = kNoType;
    const bool inFile = (kind & OPTTYPE_IN_FILE) != 0;
    s = KXDLOptionValue(image_, n, exact.data(), &type, &size);
    if (s == STATUS_READ_ERROR && inFile) {
        error_ = "Error reading from file.";
        positionKept_ = false; // a failed fetch leaves the file where it failed
    }
    if (!status(("KXDLOptionValue " + name).c_str(), s,
                inFile ? std::initializer_list<std::int32_t>{STATUS_OK, STATUS_READ_ERROR}
                       : std::initializer_list<std::int32_t>{STATUS_OK}))
        return;
    expect(type == kind, "KXDLOptionValue changed its type code");
    if (s != STATUS_OK)
        return;
    // A value in the file asks room for its reference (12 bytes) and delivers its own length.
    expect(size == needed || (inFile && needed == 12 && size < 12), "KXDLOptionValue's size");
    if (kind == OPTTYPE_TEXT)
        expect(exact.data()[size - 1] == 0, "a text option without its zero");
}

} // namespace

DrivePlan plan_from_bytes(const std::uint8_t *bytes, std::size_t size) {
    std::uint8_t c[kPlanBytes] = {};
    std::memcpy(c, bytes, std::min(size, kPlanBytes));
    DrivePlan plan;
    plan.prefix = (c[0] & 0x01) ? c[1] : 0;
    plan.signedSeeks = (c[0] & 0x02) != 0;
    plan.readCap = (c[0] & 0x04) ? 8u + c[5] : 0; // header reads need 8 bytes at once
    plan.failReopen = (c[0] & 0x08) != 0;
    plan.readEarly = (c[0] & 0x10) != 0;
    plan.queryBetween = (c[0] & 0x20) != 0;
    plan.dibTwice = (c[0] & 0x40) != 0;
    plan.bands = c[2];
    plan.strideDelta = static_cast<std::int8_t>(c[3]);
    plan.splitRow = c[4];
    plan.sourceOffset = (c[0] & 0x80) ? c[6] & 0x1Fu : 0;
    // Byte 7: a lying host in about one plan of four for each kind, and forged handles.
    plan.readLie = (c[7] & 0x03) == 3 ? 1 + ((c[7] >> 2) & 1) : 0;
    plan.seekLie = (c[7] & 0x18) == 0x18 ? 1 + ((c[7] >> 5) & 1) : 0;
    plan.lieEvery = 1u << (c[6] >> 5); // 1 to 128: byte 6 holds it above sourceOffset
    plan.forgeHandles = (c[7] & 0x80) != 0;
    return plan;
}

std::vector<std::uint8_t> plan_to_bytes(const DrivePlan &plan) {
    std::vector<std::uint8_t> c(kPlanBytes, 0);
    c[0] = static_cast<std::uint8_t>((plan.prefix ? 0x01 : 0) | (plan.signedSeeks ? 0x02 : 0) |
                                     (plan.readCap ? 0x04 : 0) | (plan.failReopen ? 0x08 : 0) |
                                     (plan.readEarly ? 0x10 : 0) | (plan.queryBetween ? 0x20 : 0) |
                                     (plan.dibTwice ? 0x40 : 0) | (plan.sourceOffset ? 0x80 : 0));
    c[1] = static_cast<std::uint8_t>(plan.prefix);
    c[2] = plan.bands;
    c[3] = static_cast<std::uint8_t>(plan.strideDelta);
    c[4] = plan.splitRow;
    c[5] = static_cast<std::uint8_t>(plan.readCap > 8 ? plan.readCap - 8 : 0);
    unsigned everyBits = 0;
    while (everyBits < 7 && (1u << everyBits) < plan.lieEvery)
        ++everyBits;
    c[6] = static_cast<std::uint8_t>((plan.sourceOffset & 0x1F) | everyBits << 5);
    c[7] = static_cast<std::uint8_t>((plan.readLie ? 0x03 | (plan.readLie == 2 ? 0x04 : 0) : 0) |
                                     (plan.seekLie ? 0x18 | (plan.seekLie == 2 ? 0x20 : 0) : 0) |
                                     (plan.forgeHandles ? 0x80 : 0));
    return c;
}

std::string drive_file(const std::vector<std::uint8_t> &png, const DrivePlan &plan) {
    return Driver(png, plan).run();
}

std::string drive_input(const std::uint8_t *data, std::size_t size) {
    const DrivePlan plan = plan_from_bytes(data, size);
    const std::size_t skip = std::min(size, kPlanBytes);
    return drive_file(std::vector<std::uint8_t>(data + skip, data + size), plan);
}

} // namespace kxtest
