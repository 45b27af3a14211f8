/*
 * Inflates a PNG's image data with zlib, apart from the plug-in, to find how many rows are
 * complete and to word what is wrong with them. check_image_data reads the IDAT chunks from where
 * the walk found the first one and passes each inflated piece to a RowCounter, which keeps
 * positions and counts but no pixels. The final zlib status and the counter's state together
 * choose the message. The last two functions put the walk's own fatal finding ahead of this check
 * and combine the outcome with the message of a failed load.
 */
#include "image_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "image_rows.h"
#include "os.h"

namespace pngdib {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// Follows inflated bytes through the rows of the passes.
class RowCounter {
public:
    // Each pass must have at least one row: the step to the next pass compares the row count after
    // a row has been added.
    explicit RowCounter(std::vector<ImagePass> passes) : passes_(std::move(passes)) {
        for (const ImagePass &p : passes_)
            total_ += p.rows;
    }

    // Takes `n` inflated bytes; false at the first row with a filter type PNG lacks.
    bool take(const std::uint8_t *bytes, std::size_t n) {
        while (n) {
            if (done()) {
                extra_ += n;
                return true;
            }
            const ImagePass &p = passes_[pass_];
            // The first byte of each row is its filter type, so it is tested only at a row's
            // start. The position does not move on failure, so current() still names the offending
            // row.
            if (inRow_ == 0 && bytes[0] > 4) {
                badFilter_ = bytes[0];
                return false;
            }
            const std::size_t step = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, p.rowBytes - inRow_));
            inRow_ += step;
            bytes += step;
            n -= step;
            if (inRow_ == p.rowBytes) {
                inRow_ = 0;
                ++complete_;
                // After a pass's last row the position is row 0 of the next pass, or past the last
                // pass, which is what done() tests. after() depends on this.
                if (++rowInPass_ == p.rows)
                    ++pass_, rowInPass_ = 0;
            }
        }
        return true;
    }

    bool done() const { return pass_ == passes_.size(); }
    std::uint64_t complete() const { return complete_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t extra() const { return extra_; }
    int bad_filter() const { return badFilter_; }

    // "after row 211 of 512", or "after row 2 of the 4 of Adam7 pass 3".
    std::string after() const {
        if (complete_ == 0)
            return "before its first row";
        if (passes_.size() == 1 && passes_[0].number == 0)
            return "after row " + grouped(complete_) + " of " + grouped(total_);
        std::size_t pass = pass_;
        std::uint64_t row = rowInPass_;
        // With no row complete in this pass, the last complete one ended the pass before: after
        // all 4 rows of pass 3 this gives "row 4 of the 4 of Adam7 pass 3". The step back cannot
        // go below the first pass, because the case of no complete row has returned above.
        if (row == 0)
            --pass, row = passes_[pass].rows; // the last complete row closed that pass
        return "after row " + grouped(row) + " of the " + grouped(passes_[pass].rows) +
               " of Adam7 pass " + std::to_string(passes_[pass].number);
    }
    // "row 212 of 512", or "row 3 of the 4 of Adam7 pass 3": the row being read. Past the last
    // row there is none: a stream damaged there is damaged in what follows the rows.
    std::string current() const {
        if (done())
            return "the data after the last row";
        if (passes_.size() == 1 && passes_[0].number == 0)
            return "row " + grouped(complete_ + 1) + " of " + grouped(total_);
        return "row " + grouped(rowInPass_ + 1) + " of the " + grouped(passes_[pass_].rows) +
               " of Adam7 pass " + std::to_string(passes_[pass_].number);
    }

private:
    std::vector<ImagePass> passes_;
    std::size_t pass_ = 0;
    std::uint64_t rowInPass_ = 0, inRow_ = 0, complete_ = 0, total_ = 0, extra_ = 0;
    int badFilter_ = -1;
};

// The z_stream is a local variable, so this deleter frees only zlib's own state and never the
// struct.
struct InflateEnder {
    void operator()(z_stream *z) const { inflateEnd(z); }
};

// The checksum message is matched first because zlib compares the Adler-32 only after the last
// compressed block, when no row is to blame. Otherwise the row named is the one being filled when
// zlib refused the data.
std::string zlib_problem(const z_stream &z, const RowCounter &rows) {
    const std::string message = z.msg ? z.msg : "damaged data";
    if (message == "incorrect data check")
        return "the image data's Adler-32 checksum is wrong: the inflated rows are not the "
               "bytes that were written";
    if (z.total_in <= 2) // within the two-byte zlib header
        return "the image data does not start as a zlib stream (zlib: " + message + ")";
    return "the compressed image data is damaged in " + rows.current() + " (zlib: " + message + ")";
}

} // namespace

ImageDataReport check_image_data(const std::string &path, const ChunkWalk &walk) {
    ImageDataReport report;
    // Without a usable IHDR the rows cannot be sized. The report then stays empty, which means
    // unchecked, not sound.
    if (!walk.ihdr.present || !ihdr_problem(walk.ihdr).empty())
        return report;
    RowCounter rows(image_passes(walk.ihdr));
    report.rowsInAll = rows.total();
    PngFile file;
    if (std::string why; !file.open(path, why)) {
        report.problem = "cannot open the file again to read its image data";
        return report;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        report.problem = "out of memory for an inflater";
        return report;
    }
    // Created only once inflateInit has succeeded, and declared after `z` so that it runs before
    // `z` goes; it covers every return below.
    std::unique_ptr<z_stream, InflateEnder> ender(&z);
    std::vector<std::uint8_t> in(kPieceBytes), out(kPieceBytes);
    int status = Z_OK;
    // The image data is the run of IDAT chunks from the first one on, read here chunk by chunk
    // (the walk need not have kept a record of each); a chunk the file's end cuts holds its
    // data up to that end.
    const bool sawData = walk.firstIdat != 0;
    // `at` is the offset of a chunk's length field, and 0 when the walk found no IDAT. The run
    // ends at the first chunk of another type, at an unreadable head or at the end of the zlib
    // stream.
    for (std::uint64_t at = walk.firstIdat; at && status != Z_STREAM_END;) {
        std::uint8_t head[8];
        if (!file.seek(at) || file.read(head, 8) != 8 || std::memcmp(head + 4, "IDAT", 4) != 0)
            break;
        const std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                                     std::uint32_t(head[2]) << 8 | head[3];
        // Limits the chunk to the bytes present after its 8-byte head. In a file of 1000 bytes, a
        // chunk at 900 that claims 500 has 92.
        const std::uint64_t inFile = file.size() > at + 8 ? file.size() - at - 8 : 0;
        const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, inFile));
        for (std::uint32_t left = held; left && status != Z_STREAM_END;) {
            const std::size_t want = std::min<std::size_t>(in.size(), left);
            // `held` is already limited to the file's size, so a short read here is a read failure
            // and not a cut file.
            if (file.read(in.data(), want) != want) {
                report.problem = "cannot read the image data again";
                return report;
            }
            left -= static_cast<std::uint32_t>(want);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(want);
            // One piece of input can inflate to more than the output buffer holds, so inflate is
            // called until the piece is used up.
            while (z.avail_in && status != Z_STREAM_END) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = inflate(&z, Z_NO_FLUSH);
                const std::size_t made = out.size() - z.avail_out;
                // The rows are counted before the status is judged, so that bytes inflated ahead
                // of an error still count and the message names the right row.
                if (!rows.take(out.data(), made)) {
                    report.rowsComplete = rows.complete();
                    report.problem = rows.current() + " has filter type " +
                                     std::to_string(rows.bad_filter()) + "; PNG has only 0 to 4";
                    return report;
                }
                // Z_BUF_ERROR only says that no progress was possible; with the input used up, the
                // next piece lets the stream go on.
                if (status == Z_BUF_ERROR && made == 0 && z.avail_in == 0)
                    status = Z_OK; // wants more input
                if (status != Z_OK && status != Z_STREAM_END) {
                    report.rowsComplete = rows.complete();
                    report.problem = status == Z_MEM_ERROR
                                         ? "out of memory while inflating the image data"
                                         : zlib_problem(z, rows);
                    return report;
                }
            }
        }
        if (held < length)
            break; // the file ends inside this chunk
        // Adds the length, type and CRC fields (4 bytes each) to the data: a chunk at 33 with 100
        // bytes is followed by one at 145. The sum is made in 64 bits, so a huge length cannot
        // wrap it.
        at += 12 + std::uint64_t(length);
    }
    // The stream may hold more output than the input pieces drained.
    while (status == Z_OK && sawData) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        rows.take(out.data(), made);
        if (made == 0)
            break;
    }
    report.rowsComplete = rows.complete();
    if (!sawData)
        return report; // the walk says there is no image data
    // Only the draining loop can leave a data error here, as the main loop returns on its own. The
    // other cases ask whether the stream ended and whether the rows are full; surplus bytes are
    // only a warning, since by then the stream is complete and no row is missing.
    if (status == Z_DATA_ERROR) {
        report.problem = zlib_problem(z, rows);
    } else if (status == Z_STREAM_END && !rows.done()) {
        report.problem = "the image data ends " + rows.after() +
                         " (its zlib stream is complete, but short)";
    } else if (status != Z_STREAM_END && !rows.done()) {
        report.problem = "the image data ends " + rows.after();
    } else if (status != Z_STREAM_END) {
        report.problem = "the image data's zlib stream is cut after the last row: its end and "
                         "Adler-32 checksum are missing";
    } else if (rows.extra()) {
        report.warning = "the image data inflates to " + grouped(rows.extra()) +
                         " bytes more than the image's rows hold";
    }
    return report;
}

// A fatal finding of the walk spares the inflating. An empty result means that neither step found
// a problem, or that the file was not readable.
std::string first_fatal_problem(const std::string &path, const ChunkWalk &walk) {
    if (!walk.readable)
        return ""; // the caller's own message says why
    if (const Finding *f = walk.first(Severity::Fatal))
        return f->text;
    return check_image_data(path, walk).problem;
}

// For an input that could not be read, the load's message stands and the file is not read again.
// For a file without the signature, the problem found here replaces that message. For a refusal by
// the plug-in both are given, as "problem; error". Meant for a failed load only.
std::string load_refusal(const std::string &path, const ChunkWalk &walk, LoadFailure failure,
                         const std::string &error) {
    if (failure == LoadFailure::Input)
        return error;
    const std::string problem = first_fatal_problem(path, walk);
    if (failure == LoadFailure::NotPng)
        return problem.empty() ? error : problem;
    return problem.empty() ? error : problem + "; " + error;
}

} // namespace pngdib
