// The row decoder. Image data is inflated in fills of up to 32 KiB into outBuf (or taken where
// the parallel inflater holds it), the window; next_row cuts the window into filtered rows and
// unfilters each against the row above it.
//
// What holds between calls:
// - The window runs from windowAt, its first byte not yet cut into rows, to windowEnd: a part
//   of outBuf that the image's inflater filled, or of a piece the parallel inflater holds
//   (parallel_source.h). It is filled again only when it is used up (windowAt == windowEnd).
// - A stream chooses its source when it first needs bytes, from the request then running: the
//   image's inflater on this thread, or the parallel inflater with threads. Either way a fill
//   of the host's that places nothing ends the image data (`dataEnded`).
// - A row that straddles two fills is gathered in `gather` (`gathered` bytes so far, never a
//   whole row); a row that lies whole in the window is unfiltered from there.
// - `above` is the unfiltered row above the next one, of the same pass: a half of `pair`
//   (zeros at the start of a pass), a spare row, or a row of filter type None in the window,
//   which is its own pixels. A None row is left in the window only where the next row lies
//   whole in it too, so the window is never refilled while `above` lies there.
// - Runs of Average or Paeth rows go several at once where a kernel takes them: the first is
//   given at once, the others wait in `ahead` (spare rows, the last in a half of `pair`).
// - Rows too long for four of them to lie in one fill, without interlace, are inflated each
//   into a slot of its own instead (outBuf, `gather` and two more), so that runs of them form
//   as they do in the window: `slotsQueued` whole rows wait from slot `slotHead` on, and
//   `slotFilled` bytes of the next one lie in the slot after them. The window is not used;
//   nor are the slots where the parallel source fills the window (its pieces hold runs).
// - pass and row are where the decoder stands: the row next given is row `row` of the image
//   (of pass `pass` when interlaced). `end` says how the data ended; `halted`, that the decoder
//   stopped before the data's end (a filter type none of the five, or no memory for a row).
#include "rows/row_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/adam7.h"
#include "core/blocks.h"
#include "rows/idat_reader.h"
#include "rows/inflater.h"
#include "rows/parallel_source.h"

namespace kx {

// Rows of `bytes` bytes each: a part of the decoder's block, or a block of their own once they
// have grown.
struct RowArea {
    std::uint8_t *at;
    std::uint32_t bytes;
    bool own;
};

struct RowDecoder {
    UnfilterKernels kernels;
    const RowFormat *format;
    int pass;
    std::uint32_t row;
    StreamEnd end;
    bool halted;
    const std::uint8_t *windowAt;
    const std::uint8_t *windowEnd;
    RowArea gather; // one row
    RowArea pair;   // two rows
    RowArea spare;  // kSpareRows rows, or none
    std::uint32_t gathered;
    const std::uint8_t *above;
    std::uint8_t *ahead[kMostRowsTogether];
    std::uint32_t aheadCount, aheadNext;
    std::uint8_t *slots[kMostRowsTogether]; // filtered rows of their own; null: the window
    std::uint32_t slotHead, slotsQueued, slotFilled;
    std::uint8_t *gaps[3]; // after each part of the block, poisoned in sanitizer builds

    // The stream's source.
    bool dataEnded;
    bool fresh;                 // no byte of the stream asked for yet: its source is not chosen
    std::uint64_t requestBytes; // inflated bytes the request running needs
    ThreadChoice threads;       // read when the decoder is made
    ParallelSource *parallel;   // the stream's source, when it runs on threads
    unsigned threadsStarted;    // by the parallel sources given back
    const char *damage;         // why the parallel source found the stream damaged
};

namespace {

// The most of a parallel source's piece the window takes at once.
constexpr std::uint32_t kParallelWindowBytes = 1u << 20;
// The rows between the first and the last of a run unfiltered together.
constexpr std::uint32_t kSpareRows = kMostRowsTogether - 2;
// The slots besides outBuf and `gather`, for rows too long to go together in the window.
constexpr std::uint32_t kExtraSlots = kMostRowsTogether - 2;
// The most that the extra slots and the spare rows they need may add to an image's memory: an
// image whose rows take slots keeps within 256 KiB beyond the host's buffer.
constexpr std::uint64_t kSlotBytesMost = 80 * 1024;

bool is_interlaced(const PngImage &img) { return img.interlaceMethod != 0; }

std::uint32_t pass_length(const PngImage &img, const RowDecoder &d) {
    return d.pass < kPassCount ? img.passRowBytes[d.pass] : 0;
}

bool complete(const PngImage &img, const RowDecoder &d) {
    return is_interlaced(img) ? d.pass >= kPassCount : d.row >= img.height;
}

std::uint8_t *half(const RowDecoder &d, int k) { return d.pair.at + std::size_t{d.pair.bytes} * k; }

// The rows of the current pass from `row` on, the one at `row` included.
std::uint32_t rows_left_in_pass(const PngImage &img, const RowDecoder &d) {
    if (d.row >= img.height)
        return 0;
    const std::uint32_t step = is_interlaced(img) ? kAdam7[d.pass].rowStep : 1;
    return (img.height - d.row + step - 1) / step;
}

// A pass starts against a row of zeros: the first half of `pair`, unless it holds the row just
// given, which the caller still reads.
void start_pass(const PngImage &img, RowDecoder &d, const std::uint8_t *given) {
    while (d.pass < kPassCount && img.passRowBytes[d.pass] == 0)
        ++d.pass;
    if (d.pass >= kPassCount)
        return;
    std::uint8_t *zeros = given == half(d, 0) ? half(d, 1) : half(d, 0);
    std::memset(zeros, 0, std::min(d.pair.bytes, pass_length(img, d)));
    d.above = zeros;
}

// Moves on past the row just given.
void advance(const PngImage &img, RowDecoder &d, const std::uint8_t *given) {
    if (!is_interlaced(img)) {
        ++d.row;
        return;
    }
    const Adam7Pass &pass = kAdam7[d.pass];
    if (std::uint64_t{d.row} + pass.rowStep < img.height) {
        d.row += pass.rowStep;
        return;
    }
    ++d.pass;
    start_pass(img, d, given);
    d.row = d.pass < kPassCount ? kAdam7[d.pass].firstRow : std::max(d.row, img.height);
}

bool give(const PngImage &img, RowDecoder &d, const std::uint8_t *pixels, DecodedRow &out) {
    out = {pixels, pass_length(img, d) - 1, d.row, 0, d.pass};
    d.above = pixels;
    advance(img, d, pixels);
    out.nextRow = d.row;
    return true;
}

bool halt(RowDecoder &d, StreamEnd why) {
    d.end = why;
    d.halted = true;
    return false;
}

// A fresh block for an area of `rows` rows of `bytes` bytes, keeping the first `keep` bytes of
// each row; false, with the area as it was, when there is no memory.
bool grow_area(RowArea &area, std::uint32_t rows, std::uint32_t bytes, std::uint32_t keep) {
    std::uint8_t *grown = alloc_zeroed_block(std::size_t{bytes} * rows);
    if (!grown)
        return false;
    for (std::uint32_t k = 0; k < rows && keep; ++k)
        std::memcpy(grown + std::size_t{bytes} * k, area.at + std::size_t{area.bytes} * k, keep);
    if (area.own)
        release_block(area.at);
    area = {grown, bytes, true};
    return true;
}

// The row blocks start short of long rows and grow as image data completes them, so a header
// that claims huge rows costs only what its data fills.
bool reserve_gather(const PngImage &img, RowDecoder &d, std::uint32_t bytes) {
    if (bytes <= d.gather.bytes)
        return true;
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(img.rowBytes, std::max<std::uint64_t>(bytes, 2ull * d.gather.bytes)));
    return grow_area(d.gather, 1, want, std::min(d.gathered, d.gather.bytes));
}

bool reserve_pair(RowDecoder &d, std::uint32_t length) {
    if (length <= d.pair.bytes)
        return true;
    const std::uint8_t *old = d.pair.at;
    const std::uint32_t oldBytes = d.pair.bytes;
    if (!grow_area(d.pair, 2, length, oldBytes))
        return false;
    for (int k = 0; k < 2; ++k)
        if (d.above == old + std::size_t{oldBytes} * k)
            d.above = half(d, k);
    return true;
}

bool reserve_spare(RowDecoder &d, std::uint32_t length) {
    return length <= d.spare.bytes || grow_area(d.spare, kSpareRows, length, 0);
}

// Room for the next fill, ending at the end of a row where rows are short enough: a row that
// does not straddle two fills is unfiltered where it was inflated, and can go with the next.
std::uint32_t fill_room(std::uint32_t length, std::uint32_t gathered) {
    if (length == 0 || length > kStreamBufferSize)
        return kStreamBufferSize;
    const std::uint32_t rest = (length - gathered) % length; // the gathered row's missing bytes
    return rest + (kStreamBufferSize - rest) / length * length;
}

void note_step(RowDecoder &d, InflateStep step) {
    switch (step) {
    case InflateStep::Progress:
        return;
    case InflateStep::End:
        d.end = StreamEnd::Complete;
        return;
    case InflateStep::NoMemory:
        d.end = StreamEnd::NoMemory;
        return;
    case InflateStep::Stuck: // the image data is used up before the stream's end
    case InflateStep::Corrupt:
        d.end = StreamEnd::Broken;
        return;
    }
}

void drop_parallel_source(RowDecoder &d) {
    if (!d.parallel)
        return;
    d.threadsStarted += parallel_threads_started(*d.parallel);
    destroy_parallel_source(d.parallel);
    d.parallel = nullptr;
}

// The stream's source, chosen once its first bytes are wanted: threads where the host asked
// for them and the image and the request are large enough; else the image's inflater, and the
// blocks of a parallel source that this stream does not use are given back. A source that
// cannot be had leaves the stream to the image's inflater.
void choose_source(RowDecoder &d, const PngImage &img) {
    d.fresh = false;
    const unsigned workers = choose_workers(img, d.threads, d.requestBytes);
    if (d.parallel && parallel_workers(*d.parallel) != workers)
        drop_parallel_source(d);
    if (workers != 0 && !d.parallel)
        d.parallel = create_parallel_source(workers, d.threads.regionLimit);
}

// The next fill of the host's for the image's inflater, where it has no input left and the
// image data has not ended: once a fill has placed nothing, the inflater is still stepped until
// it moves nothing, but no fill is tried again.
void read_fill(PngImage &img, RowDecoder &d) {
    if (img.stream.availIn != 0 || d.dataEnded)
        return;
    img.stream.nextIn = img.inBuf;
    img.stream.availIn = read_idat(img, img.inBuf, kStreamBufferSize);
    d.dataEnded = img.stream.availIn == 0;
}

// Fills the used-up window: from the parallel source, as much as its piece holds (rows lie
// whole in it, several together, wherever the room would have ended), or with one inflate
// step into `room` bytes of outBuf from its start.
void refill(PngImage &img, RowDecoder &d, std::uint32_t room) {
    if (d.fresh)
        choose_source(d, img);
    if (d.parallel) {
        std::uint32_t bytes = 0;
        const InflateStep step = parallel_fill(img, *d.parallel, kParallelWindowBytes, d.windowAt,
                                               bytes);
        d.windowEnd = d.windowAt + bytes;
        if (step == InflateStep::Corrupt)
            d.damage = parallel_damage(*d.parallel);
        note_step(d, step);
        return;
    }
    img.stream.nextOut = img.outBuf;
    img.stream.availOut = room;
    d.windowAt = img.outBuf;
    read_fill(img, d);
    note_step(d, inflater_step(img));
    d.windowEnd = img.stream.nextOut;
}

std::uint32_t window_bytes(const PngImage &, const RowDecoder &d) {
    return static_cast<std::uint32_t>(d.windowEnd - d.windowAt);
}

// How many rows from the one at `rows`, all whole in the window, of its pass and its filter
// type, at most kMostRowsTogether.
std::uint32_t same_type_run(const PngImage &img, const RowDecoder &d, const std::uint8_t *rows,
                            std::uint32_t length) {
    const std::uint32_t most = std::min(
        {kMostRowsTogether, rows_left_in_pass(img, d), 1 + window_bytes(img, d) / length});
    std::uint32_t run = 1;
    while (run < most && rows[std::size_t{run} * length] == rows[0])
        ++run;
    return run;
}

// Unfilters the row at `filtered` (in the window, already taken from it) with the rows of its
// type after it where a kernel takes them together: the first goes to the free half of `pair`,
// the last onto the row above (the other half), those between to spare rows. False, with
// nothing written, where the row goes alone.
bool unfilter_run(const PngImage &img, RowDecoder &d, const std::uint8_t *filtered,
                  std::uint32_t length, DecodedRow &out) {
    const std::uint8_t type = filtered[0];
    const bool aboveIsHalf = d.above == half(d, 0) || d.above == half(d, 1);
    if (!aboveIsHalf || (type != FILTER_AVERAGE && type != FILTER_PAETH) ||
        window_bytes(img, d) < length || filtered[length] != type)
        return false;
    const std::uint32_t n = length - 1;
    std::uint32_t count = d.kernels.rows_together(type, same_type_run(img, d, filtered, length),
                                                  length);
    if (count > 1 && type == FILTER_PAETH && length >= kShortRow &&
        mostly_flat(d.above, n, d.kernels.distance))
        return false;
    if (count > 2 && !reserve_spare(d, length))
        count = d.kernels.rows_together(type, 2, length);
    if (count < 2)
        return false;
    std::uint8_t *rows[kMostRowsTogether];
    const std::uint8_t *in[kMostRowsTogether];
    std::uint8_t *aboveHalf = d.above == half(d, 0) ? half(d, 0) : half(d, 1);
    rows[0] = aboveHalf == half(d, 0) ? half(d, 1) : half(d, 0);
    for (std::uint32_t k = 1; k + 1 < count; ++k)
        rows[k] = d.spare.at + std::size_t{k - 1} * d.spare.bytes;
    rows[count - 1] = aboveHalf;
    for (std::uint32_t k = 0; k < count; ++k)
        in[k] = filtered + std::size_t{k} * length + 1;
    d.kernels.together[type][count](rows, in, n);
    d.windowAt += std::size_t{count - 1} * length;
    for (std::uint32_t k = 1; k < count; ++k)
        d.ahead[k - 1] = rows[k];
    d.aheadCount = count - 1;
    d.aheadNext = 0;
    return give(img, d, rows[0], out);
}

// Unfilters one complete filtered row, from the window (`inWindow`) or from `gather`.
bool unfilter_one(const PngImage &img, RowDecoder &d, const std::uint8_t *filtered,
                  std::uint32_t length, bool inWindow, DecodedRow &out) {
    const std::uint8_t type = filtered[0];
    if (type >= kFilterTypes)
        return halt(d, StreamEnd::Broken); // damaged data, not a row to deliver
    if (!reserve_pair(d, length))
        return halt(d, StreamEnd::NoMemory);
    // A None row is its pixels already: it stays where it was inflated, untouched, until the
    // next row has been unfiltered against it.
    if (type == FILTER_NONE && inWindow && window_bytes(img, d) >= length)
        return give(img, d, filtered + 1, out);
    if (inWindow && unfilter_run(img, d, filtered, length, out))
        return true;
    std::uint8_t *dest = d.above == half(d, 0) ? half(d, 1) : half(d, 0);
    d.kernels.row[type](dest, filtered + 1, d.above, length - 1);
    return give(img, d, dest, out);
}

// Inflates into the slots after the queued rows until one more row is whole, input read
// between the steps; false, the bytes kept for the next try, when the data ends first. A fill
// goes on into the free slots that follow its own in memory, so that fewer fills, each ending
// where a row does, bring the rows in. The slot of a row above that lies in its slot is not
// free.
bool queue_row(PngImage &img, RowDecoder &d, std::uint32_t length) {
    const std::uint32_t before = d.slotsQueued;
    const bool aboveIsHalf = d.above == half(d, 0) || d.above == half(d, 1);
    while (d.slotsQueued == before) {
        if (d.end != StreamEnd::Open)
            return false;
        const std::uint32_t at = (d.slotHead + d.slotsQueued) % kMostRowsTogether;
        const std::uint32_t free = kMostRowsTogether - d.slotsQueued - (aboveIsHalf ? 0 : 1);
        std::uint32_t span = 1;
        while (at != 0 && at + span < kMostRowsTogether && span < free)
            ++span; // slots 1 on lie one after the other
        std::uint8_t *slot = d.slots[at];
        img.stream.nextOut = slot + d.slotFilled;
        img.stream.availOut = span * length - d.slotFilled;
        read_fill(img, d);
        note_step(d, inflater_step(img));
        const auto filled = static_cast<std::uint32_t>(img.stream.nextOut - slot);
        d.slotsQueued += filled / length;
        d.slotFilled = filled % length;
    }
    return true;
}

const std::uint8_t *queued_row(const RowDecoder &d, std::uint32_t k) {
    return d.slots[(d.slotHead + k) % kMostRowsTogether];
}

void take_queued(RowDecoder &d, std::uint32_t count) {
    d.slotHead = (d.slotHead + count) % kMostRowsTogether;
    d.slotsQueued -= count;
}

// How many rows from the first queued, all of its type, go together: as many as a kernel
// takes, the rows after it queued as they are needed. A row queued that is not of the type
// waits to be given on its own.
std::uint32_t queued_run(PngImage &img, RowDecoder &d, std::uint8_t type, std::uint32_t length) {
    const bool aboveIsHalf = d.above == half(d, 0) || d.above == half(d, 1);
    if (!aboveIsHalf || (type != FILTER_AVERAGE && type != FILTER_PAETH))
        return 1; // a None row above lies in its slot, which the queue must leave alone
    const std::uint32_t most =
        d.kernels.rows_together(type, std::min(kMostRowsTogether, rows_left_in_pass(img, d)), length);
    if (most < 2 || (type == FILTER_PAETH && mostly_flat(d.above, length - 1, d.kernels.distance)))
        return 1;
    std::uint32_t run = 1;
    while (run < most && (run < d.slotsQueued || queue_row(img, d, length)) &&
           queued_row(d, run)[0] == type)
        ++run;
    return d.kernels.rows_together(type, run, length);
}

// next_row where rows go through slots: the first queued row is unfiltered into the free half
// of `pair`, alone or with the rows of its type after it, as unfilter_run places them.
bool next_slot_row(PngImage &img, RowDecoder &d, DecodedRow &out) {
    const std::uint32_t length = pass_length(img, d);
    if (d.slotsQueued == 0 && !queue_row(img, d, length))
        return false;
    const std::uint8_t type = queued_row(d, 0)[0];
    if (type >= kFilterTypes)
        return halt(d, StreamEnd::Broken); // damaged data, not a row to deliver
    if (!reserve_pair(d, length))
        return halt(d, StreamEnd::NoMemory);
    if (type == FILTER_NONE) { // its own pixels, where they lie, until the next row is made
        const std::uint8_t *pixels = queued_row(d, 0) + 1;
        take_queued(d, 1);
        return give(img, d, pixels, out);
    }
    std::uint8_t *aboveHalf = d.above == half(d, 0) ? half(d, 0) : half(d, 1);
    std::uint8_t *freeHalf = aboveHalf == half(d, 0) ? half(d, 1) : half(d, 0);
    const std::uint32_t count = queued_run(img, d, type, length);
    const std::uint32_t n = length - 1;
    if (count < 2) {
        d.kernels.row[type](freeHalf, queued_row(d, 0) + 1, d.above, n);
        take_queued(d, 1);
        return give(img, d, freeHalf, out);
    }
    std::uint8_t *rows[kMostRowsTogether];
    const std::uint8_t *in[kMostRowsTogether];
    rows[0] = freeHalf;
    for (std::uint32_t k = 1; k + 1 < count; ++k)
        rows[k] = d.spare.at + std::size_t{k - 1} * d.spare.bytes;
    rows[count - 1] = aboveHalf;
    for (std::uint32_t k = 0; k < count; ++k)
        in[k] = queued_row(d, k) + 1;
    d.kernels.together[type][count](rows, in, n);
    take_queued(d, count);
    for (std::uint32_t k = 1; k < count; ++k)
        d.ahead[k - 1] = rows[k];
    d.aheadCount = count - 1;
    d.aheadNext = 0;
    return give(img, d, rows[0], out);
}

RowDecoder *decoder_of(const PngImage &img) { return img.rows; }

// Whether the image's rows go through slots: without interlace, too long for four to lie in
// one fill but not longer than outBuf, where a kernel takes four rows of Average or Paeth
// together, and within the memory the slots may add.
bool takes_slots(const PngImage &img, const UnfilterKernels &kernels) {
    const std::uint32_t length = img.rowBytes;
    const bool four = std::max(kernels.rows_together(FILTER_AVERAGE, kMostRowsTogether, length),
                               kernels.rows_together(FILTER_PAETH, kMostRowsTogether, length)) ==
                      kMostRowsTogether;
    return img.interlaceMethod == 0 && four &&
           std::uint64_t{length} * kMostRowsTogether > kStreamBufferSize &&
           length <= kStreamBufferSize &&
           std::uint64_t{length} * (kExtraSlots + kSpareRows) <= kSlotBytesMost;
}

// The spare rows are made with the decoder, so that reading allocates nothing: as long as the
// longest row of a pass that can go more than two at a time (three whole rows fit in a fill,
// and a kernel takes them); 0 where no row can.
std::uint32_t spare_row_bytes(const PngImage &img, const UnfilterKernels &kernels) {
    std::uint32_t longest = 0;
    for (int p = 0; p < kPassCount; ++p) {
        const std::uint32_t length = img.passRowBytes[p];
        const bool runs = std::max(kernels.rows_together(FILTER_AVERAGE, kMostRowsTogether, length),
                                   kernels.rows_together(FILTER_PAETH, kMostRowsTogether, length)) >
                          2;
        if (runs && std::uint64_t{length} * 3 <= kStreamBufferSize)
            longest = std::max(longest, length);
    }
    return longest;
}

} // namespace

bool start_row_decoder(PngImage &img) {
    if (img.rows)
        return true;
    const UnfilterKernels kernels = unfilter_kernels(best_unfilter_level(), img.bytesPerPixel);
    const std::uint32_t first = std::min(img.rowBytes, kRowBlockStart);
    const bool slotted = takes_slots(img, kernels);
    const std::uint32_t spareRow = slotted ? img.rowBytes : spare_row_bytes(img, kernels);
    constexpr std::size_t kAlign = 64;
    const std::size_t head = (sizeof(RowDecoder) + kAlign - 1) / kAlign * kAlign;
    const std::size_t gatherAt = head;
    // With slots, `gather` is the first of the slots after outBuf, the others after it.
    const std::size_t gatherBytes = (slotted ? 1 + kExtraSlots : 1) * std::size_t{first};
    const std::size_t pairAt = gatherAt + gatherBytes + kPartGapBytes;
    const std::size_t spareAt = pairAt + 2 * std::size_t{first} + kPartGapBytes;
    const std::size_t spareBytes = kSpareRows * std::size_t{spareRow};
    std::size_t blockBytes = spareAt + spareBytes + kPartGapBytes;
    if (is_record_size(blockBytes))
        blockBytes += kRecordSizeSlack; // so that no handle of it is taken for the image's
    std::uint8_t *block = alloc_zeroed_block(blockBytes);
    if (!block)
        return false;
    auto *d = new (block) RowDecoder{};
    d->kernels = kernels;
    d->format = &row_format(img.colorType, img.bitDepth);
    d->gather = {block + gatherAt, first, false};
    d->pair = {block + pairAt, first, false};
    d->spare = {block + spareAt, spareRow, false};
    d->threads = default_thread_choice();
    d->gaps[0] = block + gatherAt + gatherBytes;
    d->gaps[1] = block + spareAt - kPartGapBytes;
    d->gaps[2] = block + spareAt + spareBytes;
    if (slotted) {
        d->slots[0] = img.outBuf;
        for (std::uint32_t k = 1; k < kMostRowsTogether; ++k)
            d->slots[k] = d->gather.at + std::size_t{k - 1} * first;
    }
    for (std::uint8_t *gap : d->gaps)
        close_part_gap(gap);
    img.rows = d;
    rewind_row_decoder(img);
    return true;
}

void release_row_decoder(PngImage &img) {
    RowDecoder *d = decoder_of(img);
    if (!d)
        return;
    for (RowArea *area : {&d->gather, &d->pair, &d->spare})
        if (area->own)
            release_block(area->at);
    for (std::uint8_t *gap : d->gaps)
        open_part_gap(gap);
    drop_parallel_source(*d);
    auto *block = reinterpret_cast<std::uint8_t *>(d);
    img.rows = nullptr;
    release_block(block);
}

void rewind_row_decoder(PngImage &img) {
    inflater_restart(img);
    RowDecoder *d = decoder_of(img);
    if (!d)
        return;
    d->pass = 0;
    d->row = 0;
    d->end = StreamEnd::Open;
    d->halted = false;
    d->gathered = 0;
    d->aheadCount = d->aheadNext = 0;
    d->slotHead = d->slotsQueued = d->slotFilled = 0;
    d->windowAt = d->windowEnd = img.stream.nextOut;
    d->dataEnded = false;
    d->fresh = true;
    d->damage = nullptr;
    if (d->parallel)
        restart_parallel_source(*d->parallel);
    start_pass(img, *d, nullptr);
}

bool next_row(PngImage &img, DecodedRow &out) {
    RowDecoder *d = decoder_of(img);
    if (!d || d->halted || complete(img, *d))
        return false;
    if (d->aheadNext < d->aheadCount)
        return give(img, *d, d->ahead[d->aheadNext++], out);
    if (d->fresh)
        choose_source(*d, img);
    if (d->slots[0] && !d->parallel)
        return next_slot_row(img, *d, out);
    const std::uint32_t length = pass_length(img, *d);
    while (true) {
        const std::uint32_t available = window_bytes(img, *d);
        if (d->gathered == 0 && available >= length) {
            const std::uint8_t *filtered = d->windowAt;
            d->windowAt += length;
            return unfilter_one(img, *d, filtered, length, true, out);
        }
        if (available > 0) {
            const std::uint32_t take = std::min(available, length - d->gathered);
            if (!reserve_gather(img, *d, d->gathered + take))
                return halt(*d, StreamEnd::NoMemory);
            std::memcpy(d->gather.at + d->gathered, d->windowAt, take);
            d->gathered += take;
            d->windowAt += take;
            if (d->gathered == length) {
                d->gathered = 0;
                return unfilter_one(img, *d, d->gather.at, length, false, out);
            }
            continue; // the window is used up
        }
        if (d->end != StreamEnd::Open)
            return false;
        refill(img, *d, fill_room(length, d->gathered));
    }
}

DecoderState finish_request(PngImage &img) {
    RowDecoder *d = decoder_of(img);
    if (!d)
        return {0, StreamEnd::Open, false};
    const bool whole = complete(img, *d);
    if (whole) {
        while (d->end == StreamEnd::Open && !d->halted)
            refill(img, *d, kStreamBufferSize); // what it inflates is not image data
        d->windowAt = d->windowEnd;
    }
    return {d->row, d->end, whole};
}

std::uint32_t decoder_row(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    return d ? d->row : 0;
}

bool image_complete(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    return d && complete(img, *d);
}

void begin_request(PngImage &img, std::uint32_t endRow) {
    RowDecoder *d = decoder_of(img);
    if (!d)
        return;
    const std::uint64_t rows = img.interlaceMethod != 0 ? img.height
                               : endRow > d->row        ? endRow - d->row
                                                        : 0;
    d->requestBytes = img.interlaceMethod != 0 ? image_data_bytes(img) : rows * img.rowBytes;
}

void end_request(PngImage &img) {
    RowDecoder *d = decoder_of(img);
    if (!d || !d->parallel)
        return;
    if (d->end != StreamEnd::Open || d->halted) {
        drop_parallel_source(*d); // the stream needs it no more
        return;
    }
    park_parallel_source(*d->parallel);
}

void set_thread_choice(PngImage &img, const ThreadChoice &choice) {
    if (RowDecoder *d = decoder_of(img))
        d->threads = choice;
}

unsigned decoder_threads_started(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    if (!d)
        return 0;
    return d->threadsStarted + (d->parallel ? parallel_threads_started(*d->parallel) : 0);
}

const char *decoder_damage(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    if (d && d->halted)
        return nullptr; // a row ended the rows, whatever the inflater had found past it
    return d && d->damage ? d->damage : inflater_damage(img);
}

StreamEnd stream_end(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    return d ? d->end : StreamEnd::Open;
}

const RowFormat &decoder_format(const PngImage &img) {
    const RowDecoder *d = decoder_of(img);
    return d ? *d->format : kNoFormat;
}

} // namespace kx
