#include "plugin_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "alloc_counter.h"

namespace bench {
namespace {

// One file in memory, as the host's open file.
struct MemFile {
    const std::uint8_t *data;
    std::uint32_t size;
    std::uint32_t pos;
};

int32_t KXAPI mem_open(const char *, int32_t, HostFile *) { return 0; } // never closed here
// The MemFile is a member of OpenImage, so closing the handle has nothing to free.
void KXAPI mem_close(HostFile) {}

uint32_t KXAPI mem_read(HostFile file, void *buffer, uint32_t count) {
    auto *f = static_cast<MemFile *>(file);
    // A cursor at or past the end gives 0 instead of wrapping; with 10 bytes left, a request for
    // 20 returns 10.
    const std::uint32_t left = f->pos < f->size ? f->size - f->pos : 0;
    const std::uint32_t n = count < left ? count : left;
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return n;
}

uint32_t KXAPI mem_seek(HostFile file, uint32_t position, uint32_t origin) {
    auto *f = static_cast<MemFile *>(file);
    // The sum is taken in 64 bits: 10 + 0xFFFFFFFF would wrap to 9 in 32 bits and pass the size
    // check.
    const std::uint64_t to = origin == KX_SEEK_CUR ? std::uint64_t{f->pos} + position : position;
    if (to > f->size)
        return KX_SEEK_FAILED;
    f->pos = static_cast<std::uint32_t>(to);
    return f->pos;
}

const HostIoTable kMemIo = {mem_open, mem_close, mem_read, nullptr, mem_seek};

// An image opened as far as reading rows: created, DIB header built, file positioned.
struct OpenImage {
    const PluginApi &api;
    // This points into the PngFile's path, as `file` does into its bytes, so the PngFile must
    // outlive this object.
    const char *fileName;
    MemFile file;
    ImageHandle image = nullptr;
    void *dibHeader = nullptr;
    std::uint32_t width = 0, height = 0, bitCount = 0, stride = 0;

    OpenImage(const PluginApi &a, const PngFile &f)
        : api(a), fileName(f.path.c_str()), file{f.bytes.data(), std::uint32_t(f.bytes.size()), 0} {}

    bool create() {
        return api.init_image(fileName, &image, &file, 0, nullptr, &kMemIo) == STATUS_OK && image;
    }
    bool build_head() {
        // Zeroed so that a header pointer left unwritten reads as null and is refused below.
        unsigned char info[KX_IMAGE_INFO_MIN_SIZE + 16] = {};
        if (api.build_dib_head(image, info) != STATUS_OK)
            return false;
        // Stored in the member before any later check can fail, so that close() still releases the
        // block.
        std::memcpy(&dibHeader, info + KX_IMAGE_INFO_DIB_HEADER, sizeof dibHeader);
        std::memcpy(&width, info + KX_IMAGE_INFO_WIDTH, 4);
        std::memcpy(&height, info + KX_IMAGE_INFO_HEIGHT, 4);
        if (!dibHeader)
            return false;
        std::uint16_t bits;
        std::memcpy(&bits, static_cast<unsigned char *>(dibHeader) + 14, 2); // biBitCount
        bitCount = bits;
        stride = dib_stride(width, bitCount);
        return stride != 0 && height != 0;
    }
    bool open() { return api.open(image) == STATUS_OK; }
    void close() {
        kxhost::release_dib_block(dibHeader); // the host's once returned
        dibHeader = nullptr;
        if (image)
            api.close_image(image);
        image = nullptr;
    }
    ~OpenImage() { close(); }
};

void describe(Output &out, const OpenImage &img, std::uint8_t *buffer) {
    // With 3 rows of 8 bytes, top is buffer + 16 and pitch is -8, which puts the third row at
    // buffer.
    out.top = buffer + std::size_t(img.height - 1) * img.stride; // bottom-up: last row first
    // Converted to a signed type before the minus; negating the unsigned stride would give a huge
    // positive step.
    out.pitch = -std::ptrdiff_t(img.stride);
    out.bitCount = img.bitCount;
    out.rowBits = img.width * img.bitCount;
}

class PluginDecoder final : public Decoder {
public:
    explicit PluginDecoder(const PluginApi &api) : api_(api) {}

    // An interlaced image must land in a zero-filled buffer: the host's work, before it asks
    // for the image. The buffer is the one of the last decode of the file (the same area from
    // run to run); a decode without it before (the first) fills its buffer itself.
    void prepare(const PngFile &f, Output &out) override {
        if (f.interlace && filledBytes_ == 0 && lastBytes_ != 0) {
            std::memset(out.reserve(lastBytes_), 0, lastBytes_);
            filledBytes_ = lastBytes_;
        }
    }

    bool decode(const PngFile &f, Output &out) override {
        const std::size_t filled = filledBytes_;
        filledBytes_ = 0;
        OpenImage img(api_, f);
        if (!img.create() || !img.build_head() || !img.open())
            return false;
        const std::size_t bytes = std::size_t(img.height) * img.stride;
        std::uint8_t *buffer = out.reserve(bytes);
        lastBytes_ = bytes;
        if (f.interlace && filled != bytes)
            std::memset(buffer, 0, bytes);
        const bool ok = api_.read_rows(img.image, buffer, img.height, img.stride, 0, nullptr) ==
                        STATUS_OK;
        describe(out, img, buffer);
        return ok;
    }

private:
    const PluginApi &api_;
    std::size_t lastBytes_ = 0;   // the buffer of the last decode
    std::size_t filledBytes_ = 0; // zero-filled by prepare for the next decode
};

// The plug-in with KXPNG_THREADS set to `threads` for its runs, as a host asks for threads
// once for its process (the plug-in reads it as each image's decoder starts), and put back as
// it was afterwards.
class PluginThreads final : public Decoder {
public:
    PluginThreads(const PluginApi &api, unsigned threads)
        : plugin_(api), value_(std::to_string(threads)) {}

    bool decode(const PngFile &f, Output &out) override { return plugin_.decode(f, out); }
    void prepare(const PngFile &f, Output &out) override { plugin_.prepare(f, out); }
    void begin_runs() override { asked_.emplace(value_.c_str()); }
    void end_runs() override { asked_.reset(); }

private:
    PluginDecoder plugin_;
    std::string value_;
    std::optional<ThreadsAsked> asked_;
};

class PluginRequests final : public Decoder {
public:
    PluginRequests(const PluginApi &api, std::uint32_t rows) : api_(api), rows_(rows) {}

    bool decode(const PngFile &f, Output &out) override {
        OpenImage img(api_, f);
        if (f.interlace || !img.create() || !img.build_head() || !img.open())
            return false;
        std::uint8_t *buffer = out.reserve(std::size_t(img.height) * img.stride);
        bool ok = true;
        // A request's first row lands in the last row of its band: image row `row` of a band
        // of n rows is the buffer's row height - row - n from the top.
        for (std::uint32_t row = 0; row < img.height && ok; row += rows_) {
            const std::uint32_t n = std::min(rows_, img.height - row);
            ok = api_.read_rows(img.image, buffer + std::size_t(img.height - row - n) * img.stride,
                                n, img.stride, 0, nullptr) == STATUS_OK;
        }
        describe(out, img, buffer);
        return ok;
    }

private:
    const PluginApi &api_;
    std::uint32_t rows_;
};

// Everything of a decode but the rows: what each image costs before its first row.
class PluginSetup final : public Decoder {
public:
    explicit PluginSetup(const PluginApi &api) : api_(api) {}
    bool decode(const PngFile &f, Output &) override {
        OpenImage img(api_, f);
        // The destructor closes the image on return, so the cost of closing falls within this
        // call.
        return img.create() && img.build_head() && img.open();
    }

private:
    const PluginApi &api_;
};

} // namespace

std::unique_ptr<Decoder> make_plugin(const PluginApi &api) {
    return std::make_unique<PluginDecoder>(api);
}

std::unique_ptr<Decoder> make_plugin_threads(const PluginApi &api, unsigned threads) {
    return std::make_unique<PluginThreads>(api, threads);
}

// The process's environment, where the plug-in reads it (on Windows the process's own, not
// the C runtime's copy).
namespace {
bool get_variable(const char *name, std::string &value) {
#if defined(_WIN32)
    char text[64];
    const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return false;
    value.assign(text, n);
    return true;
#else
    const char *now = std::getenv(name);
    if (now)
        value = now;
    return now != nullptr;
#endif
}

void set_variable(const char *name, const char *value) { // null: unset
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}
} // namespace

ThreadsAsked::ThreadsAsked(const char *value) {
    had_ = get_variable(kThreadsVariable, before_);
    set_variable(kThreadsVariable, value);
}

ThreadsAsked::~ThreadsAsked() { set_variable(kThreadsVariable, had_ ? before_.c_str() : nullptr); }

std::unique_ptr<Decoder> make_plugin_setup(const PluginApi &api) {
    return std::make_unique<PluginSetup>(api);
}

std::unique_ptr<Decoder> make_plugin_requests(const PluginApi &api, std::uint32_t rowsPerRequest) {
    return std::make_unique<PluginRequests>(api, std::max(rowsPerRequest, 1u));
}

PluginMemory measure_plugin_memory(const PluginApi &api, const PngFile &f, Output &out) {
    PluginMemory m;
    if (!alloc_counter_available())
        return m;
    {
        // The host's buffer exists before the plug-in is called, so it is not counted.
        std::uint8_t *buffer = out.reserve(std::size_t(f.height) * (std::size_t(f.width) * 4 + 4));
        OpenImage img(api, f);
        alloc_counter_start();
        const bool created = img.create();
        // Counts run on from the start, so each stage is a difference: totals of 3, 5 and 6 give
        // 3, 2 and 1.
        m.initAllocs = alloc_counter_peek().count;
        const bool built = created && img.build_head();
        m.headAllocs = alloc_counter_peek().count - m.initAllocs;
        const bool opened = built && img.open();
        m.openAllocs = alloc_counter_peek().count - m.initAllocs - m.headAllocs;
        if (opened) {
            const std::uint64_t before = alloc_counter_peek().count;
            buffer = out.reserve(std::size_t(img.height) * img.stride); // no growth: sized above
            if (f.interlace)
                std::memset(buffer, 0, std::size_t(img.height) * img.stride);
            api.read_rows(img.image, buffer, img.height, img.stride, 0, nullptr);
            m.readAllocs = alloc_counter_peek().count - before;
        }
        // Closed by hand so that it happens before counting stops; the destructor would run too
        // late.
        img.close();
        const AllocStats s = alloc_counter_stop();
        if (!opened)
            return m;
        m.peakBytes = s.peak;
        m.measured = true;
    }
    if (f.interlace)
        return m; // an interlaced image is read in one request only
    // The one-row requests need a fresh image, and counting starts only after open so that set-up
    // is left out.
    OpenImage img(api, f);
    if (!img.create() || !img.build_head() || !img.open())
        return m;
    std::uint8_t *buffer = out.reserve(std::size_t(img.height) * img.stride);
    alloc_counter_start();
    for (std::uint32_t row = 0; row < img.height; ++row) {
        // Rows are asked for from the top but stored from the bottom: of 3 rows, row 0 goes to
        // buffer + 2 * stride.
        api.read_rows(img.image, buffer + std::size_t(img.height - 1 - row) * img.stride, 1,
                      img.stride, 0, nullptr);
        if (row == 0)
            m.firstRowAllocs = alloc_counter_peek().count;
    }
    m.laterRowAllocs = alloc_counter_stop().count - m.firstRowAllocs;
    m.rowRequests = img.height;
    return m;
}

} // namespace bench
