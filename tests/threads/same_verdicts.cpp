/*
 * Decodes one PNG twice through the KXDL entry points, on one thread and on several, and returns
 * the first difference as text, empty when there is none. run_plan replays a list of steps on an
 * in-memory file and records statuses, error texts, row buffers, the damage reason and lingering
 * threads; compare_runs sets two such records side by side. run_threads_fuzz_case turns arbitrary
 * bytes into an image, host faults, a plan and a thread count for same_verdicts, and
 * threads_fuzz_seed makes inputs in the same byte layout.
 */
#include "threads/same_verdicts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <thread>

#include "core/image.h"
#include "platform/platform.h"
#include "rows/row_decoder.h"
#include "support/last_error.h"
#include "support/le_bytes.h"
#include "support/mem_host.h"
#include "support/png_writer.h"
#include "support/rng.h"

namespace kxtest {
namespace {

// Threads of this process, where the system says (Linux: the 20th field of /proc/self/stat,
// after the name in parentheses, which may hold anything); 0 elsewhere.
int thread_count() {
#if defined(__linux__)
    char text[1024];
    std::FILE *f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return 0;
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The last ')' ends field 2. The loop then steps over 18 spaces and leaves `at` on the one
    // before field 20; a line that ends sooner gives null, and so 0.
    const char *at = std::strrchr(text, ')');
    for (int field = 2; at && field < 20; ++field)
        at = std::strchr(at + 1, ' ');
    return at ? std::atoi(at + 1) : 0;
#else
    return 0;
#endif
}

// The threads of this process before a run: one thread is started and joined first, once, so
// that a runtime that starts a thread of its own with the process's first (ThreadSanitizer's
// background thread) has it counted here too.
int baseline_threads() {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    return thread_count();
}

// Whether the process is back to `baseline` threads. A thread that has been joined may still
// be listed for a moment as the system tears it down, so a count above it is looked at again
// for a while; a thread left running stays.
bool threads_back_to(int baseline) {
    // With a sleep of at least 1 ms between looks, a thread left running costs two seconds or more
    // before the answer is false. Where thread_count() gives 0 throughout, the first look already
    // succeeds.
    for (int tries = 0; tries < 2000; ++tries) {
        if (thread_count() <= baseline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The baseline has to be taken before the first entry point runs, or a thread that call started
// would count as normal.
struct Recorder {
    VerdictRun &run;
    int baseline;

    // The status argument is computed before this body runs, so last_error() reads the slot as it
    // stands after that call. Only the first call with a lingering thread is named, and later
    // calls then skip the wait.
    void call(const std::string &what, int32_t status) {
        run.calls.push_back(what + " -> " + std::to_string(status) + " [" + last_error() + "]");
        if (run.outlived.empty() && !threads_back_to(baseline))
            run.outlived = what;
    }
};

// The image as a careful host holds it: the entry points called directly on an in-memory file.
class Host {
public:
    explicit Host(const std::vector<std::uint8_t> &png) : file_(png) {}
    ~Host() {
        if (handle_)
            KXDLclose_image(handle_);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    int32_t init() {
        return KXDLinit_image(file_.file_name(), &handle_, file_.open_file(), 0, nullptr, file_.io());
    }
    // KXDLbuildDIBhead; the host keeps the row size and frees the header block.
    int32_t build_dib() {
        // Zeroed so that the block pointer reads as null when the call stores none; stride_ then
        // stays 0 and every read gets an empty buffer.
        unsigned char info[KX_IMAGE_INFO_MIN_SIZE] = {};
        const int32_t status = KXDLbuildDIBhead(handle_, info);
        unsigned char *block = nullptr;
        std::memcpy(&block, info + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
        if (block) {
            // Width sits at offset 4 of a BITMAPINFOHEADER, the bit count at offset 14. Rows are
            // padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 = 16
            // bytes. The product is 64-bit so that a large width does not wrap.
            const uint32_t width = le32(block + 4), bits = block[14] | block[15] << 8;
            stride_ = static_cast<uint32_t>((uint64_t{width} * bits + 31) / 32 * 4);
            std::free(block);
        }
        return status;
    }
    int32_t close_image() {
        const int32_t status = KXDLclose_image(handle_);
        // Cleared whatever the status, so that the destructor does not close the handle a second
        // time.
        handle_ = nullptr;
        return status;
    }
    // Every option listed and read, with its status, type and value.
    std::string read_options() {
        uint32_t size = 0;
        if (KXDLOptionNames(handle_, nullptr, &size) != STATUS_NO_ROOM)
            return "no names";
        std::string names(size, '\0');
        if (KXDLOptionNames(handle_, names.data(), &size) != STATUS_OK)
            return "no names";
        // Cut at the first zero byte, so that the terminator stays out of the compared text.
        names.resize(std::strlen(names.c_str()));
        std::string seen = names;
        // A name ends at its '|': "a|b|" gives a and b. Text after the last bar is not queried,
        // though it still shows in `seen`.
        for (std::size_t at = 0, bar; (bar = names.find('|', at)) != std::string::npos; at = bar + 1) {
            const std::string name = names.substr(at, bar - at);
            uint32_t length = 0, type = 0;
            int32_t status = KXDLOptionValue(handle_, name.c_str(), nullptr, &type, &length);
            // Sized from the first answer. When that was not STATUS_NO_ROOM there is no second
            // call, and the value goes into the text as `length` zero bytes.
            std::vector<char> value(length);
            if (status == STATUS_NO_ROOM)
                status = KXDLOptionValue(handle_, name.c_str(), value.data(), &type, &length);
            seen += " " + name + ":" + std::to_string(status) + "/" + std::to_string(type) + "/" +
                    std::string(value.begin(), value.end());
        }
        return seen;
    }

    ImageHandle handle() const { return handle_; }
    uint32_t stride() const { return stride_; }
    MemHost &file() { return file_; }

private:
    MemHost file_;
    ImageHandle handle_ = nullptr;
    uint32_t stride_ = 0;
};

// Skips the body when the lock gives null; whatever the body would have set then keeps its earlier
// value.
template <typename Body> void with_record(ImageHandle handle, Body &&body) {
    auto *img = static_cast<kx::PngImage *>(kx::platform::mem_lock(handle));
    if (!img)
        return;
    body(*img);
    kx::platform::mem_unlock(handle);
}

constexpr std::uint8_t kIgzip = 1; // the backend whose reasons are its own (inflater.cpp)

} // namespace

// Only a failed init ends a run early. Any later failure is recorded and the plan goes on, so the
// calls that follow an error are compared too.
VerdictRun run_plan(const std::vector<std::uint8_t> &png, const std::vector<PlanStep> &plan,
                    const HostFaults &faults, const kx::ThreadChoice &choice) {
    VerdictRun run;
    kx::platform::error_slot_set(0); // each run starts from a slot that has recorded nothing
    Recorder record{run, baseline_threads()};
    Host image(png);
    const int32_t init = image.init();
    record.call("init", init);
    if (init != STATUS_OK)
        return run;
    record.call("buildDIBhead", image.build_dib());
    with_record(image.handle(), [&](kx::PngImage &img) {
        kx::set_thread_choice(img, choice);
        run.reasonsComparable = img.inflaterBackend != kIgzip;
    });
    record.call("open", KXDLopen(image.handle()));
    // The faults start here, so init, the header and the first open read the file undisturbed,
    // while a Reopen in the plan meets them. A failAt of 0xFFFFFFFF asks for no failing read.
    image.file().short_reads(faults.readCap);
    if (faults.failAt != 0xFFFFFFFFu)
        image.file().fail_reads_at(faults.failAt, faults.failTimes);
    const uint32_t stride = image.stride();
    for (const PlanStep &step : plan) {
        const std::string value = std::to_string(step.value);
        switch (step.kind) {
        case PlanStep::Read: {
            // Zero-filled in both runs, so bytes that neither run writes compare equal. A request
            // for 0 rows, or a stride of 0, passes a null buffer.
            std::vector<uint8_t> buffer(std::size_t{step.value} * stride, 0);
            record.call("read_rows " + value,
                        KXDLread_rows(image.handle(), buffer.empty() ? nullptr : buffer.data(),
                                      step.value, stride, 0, nullptr));
            run.buffers.push_back(std::move(buffer));
            break;
        }
        case PlanStep::SetRow:
            record.call("set_row " + value, KXDLset_row(image.handle(), step.value));
            break;
        case PlanStep::Reopen:
            record.call("close_keep", KXDLclose_keep(image.handle()));
            record.call("open", KXDLopen(image.handle()));
            break;
        case PlanStep::Query:
            // The options' text is compared as an entry of its own. The entry after it has a fixed
            // status and is there for the error slot and the thread check.
            run.calls.push_back(image.read_options());
            record.call("options", STATUS_OK);
            break;
        }
    }
    // Has to come before close_image, which gives up the handle that leads to the record.
    with_record(image.handle(), [&](kx::PngImage &img) {
        const char *why = kx::decoder_damage(img);
        run.damage = why ? why : "";
        run.threadsStarted = kx::decoder_threads_started(img);
    });
    record.call("close_image", image.close_image());
    return run;
}

// Returns at the first difference, so a message about buffers means that the statuses and error
// texts all agreed.
std::string compare_runs(const VerdictRun &one, const VerdictRun &several) {
    if (!one.outlived.empty())
        return "one thread: a thread still ran after " + one.outlived;
    if (!several.outlived.empty())
        return "several threads: a thread still ran after " + several.outlived;
    // The longer list sets the bound: a run whose init failed has one call, and its missing ones
    // show as "(no call)".
    for (std::size_t i = 0; i < std::max(one.calls.size(), several.calls.size()); ++i) {
        const std::string a = i < one.calls.size() ? one.calls[i] : "(no call)";
        const std::string b = i < several.calls.size() ? several.calls[i] : "(no call)";
        if (a != b)
            return "call " + std::to_string(i) + ": one thread " + a + ", several " + b;
    }
    for (std::size_t i = 0; i < std::min(one.buffers.size(), several.buffers.size()); ++i) {
        const auto &a = one.buffers[i], &b = several.buffers[i];
        if (a == b)
            continue;
        // This form of std::mismatch needs b to be at least as long as a. Both are rows times
        // stride for the same step of the same plan.
        const auto at = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
        return "request " + std::to_string(i) + ": the buffers differ from byte " +
               std::to_string(at) + " of " + std::to_string(a.size());
    }
    if (one.reasonsComparable && one.damage != several.damage)
        return "damage: one thread \"" + one.damage + "\", several \"" + several.damage + "\"";
    return "";
}

// The two runs differ in their ThreadChoice alone; `one` keeps the defaults, which must start no
// thread. *threadsStarted is filled before anything is compared, so the caller has it even when a
// difference is returned.
std::string same_verdicts(const std::vector<std::uint8_t> &png, const std::vector<PlanStep> &plan,
                          const HostFaults &faults, unsigned threads, std::size_t regionLimit,
                          unsigned *threadsStarted) {
    kx::ThreadChoice one;
    kx::ThreadChoice several;
    several.threads = threads;
    several.regionLimit = regionLimit;
    const VerdictRun a = run_plan(png, plan, faults, one);
    const VerdictRun b = run_plan(png, plan, faults, several);
    if (threadsStarted)
        *threadsStarted = b.threadsStarted;
    if (a.threadsStarted != 0)
        return "one thread started " + std::to_string(a.threadsStarted) + " threads";
    return compare_runs(a, b);
}

// Zero to seven random steps, then a closing read. Equal arguments give an equal plan, and an
// added or reordered draw from rng changes the plan of every saved input.
std::vector<PlanStep> random_plan(std::uint32_t height, std::uint64_t seed) {
    Rng rng{seed};
    std::vector<PlanStep> plan;
    const uint32_t steps = rng.next() % 8;
    for (uint32_t i = 0; i < steps; ++i) {
        const uint32_t pick = rng.next() % 10;
        const uint32_t row = height ? rng.next() % (height + 1) : 0;
        if (pick < 6) {
            const uint32_t kind = rng.next() % 4;
            // With `row` at 10, the four kinds ask for 0, 1, 6 and 10 rows.
            const uint32_t rows = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? row / 2 + 1 : row;
            plan.push_back({PlanStep::Read, rows});
        } else if (pick < 8) {
            plan.push_back({PlanStep::SetRow, row});
        } else if (pick < 9) {
            plan.push_back({PlanStep::Reopen, 0});
        } else {
            plan.push_back({PlanStep::Query, 0});
        }
    }
    plan.push_back({PlanStep::Read, height + 1}); // the rest, and past the last row
    return plan;
}

// ---- The fuzz case ------------------------------------------------------------------------

namespace {

struct FuzzFormat {
    uint8_t depth, type;
};
constexpr FuzzFormat kFuzzFormats[] = {{8, 2}, {8, 6}, {8, 0},  {8, 3}, {16, 2},
                                       {1, 0}, {4, 3}, {16, 6}, {8, 4}, {2, 3}};
// Byte 0 holds format, interlace, raw stream and damage kind; 1 and 2 the size; 3 threads and
// region limit; 4 level and strategy; 5 the IDAT size; 6 and 7 the host faults; 8 and 9 the plan's
// seed; 10 and 11 the damage, 11 also the filters. Moving any of them changes what saved inputs
// mean.
constexpr std::size_t kControlBytes = 12;

// Pixels like a photograph's where the payload is short and like the payload where it is
// long: a smooth field plus the payload's bytes as noise, so that rows repeat at a distance
// and matches reach back a row, as in filtered photographs.
Image fuzz_image(uint32_t width, uint32_t height, FuzzFormat format, const uint8_t *payload,
                 std::size_t size) {
    Image img;
    img.width = width;
    img.height = height;
    img.bitDepth = format.depth;
    img.colorType = format.type;
    const std::size_t rowBytes = packed_row_bytes(width, bits_per_pixel(format.depth, format.type));
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // Noise is 0 to 7, and each row starts 31 bytes further into the payload, wrapping at
            // its end. An empty payload gives none and avoids a modulo by zero.
            const uint8_t noise = size ? payload[(y * 31 + x) % size] & 7 : 0;
            row[x] = static_cast<uint8_t>((x * 3 + y * 2) / 5 + noise);
        }
        img.rows.push_back(std::move(row));
    }
    if (format.type == 3) {
        img.palette.resize(3 * 256);
        for (std::size_t i = 0; i < img.palette.size(); ++i)
            img.palette[i] = static_cast<uint8_t>(i * 7);
    }
    return img;
}

// Kind 0 leaves the stream whole, 1 flips one bit, 2 cuts the stream at `at`, and 3 overwrites 1
// to 16 bytes with random ones, stopping at the end.
void damage(std::vector<uint8_t> &z, uint8_t kind, uint8_t where, uint8_t how) {
    if (z.empty() || kind == 0)
        return;
    // Always inside the stream, as `where` is at most 255: 1000 bytes and 128 give 500.
    const std::size_t at = z.size() * where / 256;
    if (kind == 1) {
        z[at] ^= static_cast<uint8_t>(1u << (how & 7));
    } else if (kind == 2) {
        z.resize(at);
    } else {
        Rng rng{how};
        for (std::size_t i = at; i < std::min(z.size(), at + 1 + how % 16); ++i)
            z[i] = static_cast<uint8_t>(rng.next());
    }
}


// The image the control bytes `c` describe, and how its data is encoded.
struct FuzzShape {
    FuzzFormat format;
    bool interlace, rawStream;
    uint32_t width, height;
    EncodeOptions options;
};

FuzzShape fuzz_shape(const uint8_t *c) {
    FuzzShape shape;
    // Ten formats for sixteen values: 10 to 15 wrap round to the first six.
    shape.format = kFuzzFormats[(c[0] & 15) % std::size(kFuzzFormats)];
    shape.interlace = c[0] & 16;
    shape.rawStream = c[0] & 32;
    // Now and then rows too long for four to lie in one fill (on one thread they take slots of
    // their own), in few of them.
    const bool longRows = c[1] >= 248;
    // Long rows are 2800 to 3430 pixels wide and at most 24 high, the others 1 to 160 wide and at
    // most 96 high.
    shape.width = longRows ? 2800 + (c[1] - 248) * 90u : 1 + c[1] % 160;
    shape.height = longRows ? 1 + c[2] % 24 : 1 + c[2] % 96;
    shape.options.interlace = shape.interlace;
    shape.options.level = (c[4] & 15) % 10;
    shape.options.strategy = (c[4] >> 4) % 5;
    // Two filter types that alternate over the rows: 13 gives 3 and 2.
    shape.options.filters = {static_cast<uint8_t>(c[11] % 5), static_cast<uint8_t>(c[11] / 5 % 5)};
    return shape;
}

} // namespace

std::vector<std::uint8_t> threads_fuzz_seed(unsigned n) {
    Rng rng{n};
    std::vector<uint8_t> input(kControlBytes);
    for (uint8_t &b : input)
        b = static_cast<uint8_t>(rng.next());
    // Odd seeds carry a ready zlib stream, even ones random bytes that serve as pixel noise.
    input[0] = static_cast<uint8_t>((input[0] & ~0x20u) | (n % 2 ? 0x20 : 0));
    input[0] &= n % 3 ? 0x3F : 0xFF; // a third of them damaged
    input[6] &= n % 4 ? 0xF8 : 0xFF; // a quarter with a failing or short host
    // Wraps at 256. Seed 27 gives 249, so rows 2890 pixels wide, and its next byte, 175, makes 8
    // of them.
    input[1] = static_cast<uint8_t>(60 + n * 7);
    input[2] = static_cast<uint8_t>(40 + n * 5);
    // Read only once the control bytes are final, so that the stream made here fits the size and
    // format the fuzz case will read from them.
    const FuzzShape shape = fuzz_shape(input.data());
    if (shape.rawStream) {
        const Image img = fuzz_image(shape.width, shape.height, shape.format, nullptr, 0);
        const std::vector<uint8_t> z = zlib_compress(filtered_stream(img, shape.options),
                                                     shape.options.level, shape.options.strategy,
                                                     15, 8);
        input.insert(input.end(), z.begin(), z.end());
    } else {
        for (unsigned i = 0; i < 16 + n % 200; ++i)
            input.push_back(static_cast<uint8_t>(rng.next()));
    }
    return input;
}

// Takes input of any length: control bytes that are missing count as 0, and what follows the
// twelfth is the payload.
std::string run_threads_fuzz_case(const std::uint8_t *data, std::size_t size) {
    uint8_t c[kControlBytes] = {};
    std::copy(data, data + std::min(size, kControlBytes), c);
    const uint8_t *payload = data + std::min(size, kControlBytes);
    const std::size_t payloadSize = size - std::min(size, kControlBytes);

    const FuzzShape shape = fuzz_shape(c);
    const FuzzFormat format = shape.format;
    const uint32_t width = shape.width, height = shape.height;
    const unsigned threads = 2 + (c[3] & 7);
    // 1 to 16 KiB. A c[3] of 26 gives 4 threads and 8192 bytes.
    const std::size_t regionLimit = std::size_t{1024} << ((c[3] >> 3) % 5);

    std::vector<uint8_t> zdata;
    const Image img = fuzz_image(width, height, format, payload, payloadSize);
    if (shape.rawStream) {
        zdata.assign(payload, payload + payloadSize);
    } else {
        zdata = zlib_compress(filtered_stream(img, shape.options), shape.options.level,
                              shape.options.strategy, 15, 8);
        // Done before the chunks are built, so their CRCs match the damaged bytes and the damage
        // reaches the inflater.
        damage(zdata, c[0] >> 6, c[10], c[11]);
    }
    std::vector<size_t> sizes;
    // 0 leaves one chunk, 1 to 15 are sizes in bytes, and 16 to 255 give 1024 to 16320.
    if (c[5] != 0)
        sizes = {c[5] < 16 ? size_t{c[5]} : size_t{c[5]} * 64};
    std::vector<Chunk> chunks = {ihdr(width, height, format.depth, format.type, shape.interlace)};
    if (format.type == 3)
        chunks.push_back(plte_chunk(img.palette));
    for (Chunk &chunk : idat_chunks(zdata, sizes))
        chunks.push_back(std::move(chunk));
    chunks.push_back(make_chunk("IEND", {}));
    const std::vector<uint8_t> png = png_bytes(chunks);

    HostFaults faults;
    constexpr uint32_t kCaps[4] = {0, 1, 7, 4096};
    faults.readCap = kCaps[c[6] & 3];
    if (c[6] & 4) {
        // Falls inside the file, since c[7] / 256 is below 1.
        faults.failAt = static_cast<uint32_t>(png.size() * c[7] / 256);
        faults.failTimes = (c[6] & 8) ? 1 : -1;
    }
    const std::vector<PlanStep> plan = random_plan(height, std::uint64_t{c[8]} << 8 | c[9]);
    return same_verdicts(png, plan, faults, threads, regionLimit);
}

} // namespace kxtest
