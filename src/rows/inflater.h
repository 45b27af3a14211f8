// The inflater seam: the row driver's whole view of the image-data decompressor. The stream
// runs over the image's own stream fields (PngImage::stream: in over inBuf, out over outBuf),
// whichever backend runs it: kxinflate (the project's inflater), zlib, or ISA-L's igzip
// (inflater.cpp says which image gets which). Each backend's state lives in movable-memory
// blocks of the image, behind PngImage::inflaterState; only the zlib backend's own file
// includes zlib.
//
// The driver's side: it points the stream at input and room and calls inflater_step, which
// moves nextIn/availIn past the input used and nextOut/availOut past the bytes made and adds to
// the totals, as kxinflate's run does.
#pragma once

#include <cstddef>

#include "core/image.h"

namespace kx {

// What one step did. The driver calls a step only with room to fill and, when the input is
// used up, after trying to refill it; the last four results end the stream for the driver,
// which calls no further step until a restart (a backend need not repeat them).
enum class InflateStep {
    Progress, // bytes went in or came out; call again when more input or room is there
    End,      // the stream is complete, its checksum verified, and every byte of it is out
    Stuck,    // nothing can move without more input: the stream stops short of its end
    Corrupt,  // the data cannot be a valid stream: a bad header, code, distance or checksum
    NoMemory, // the backend's state or window could not be allocated
};

// Bytes the image's inflater keeps in the image's stream block (the block of inBuf and outBuf),
// so that they cost no block of their own: kxinflate's whole state, zlib's z_stream (zlib
// allocates its state and window itself), nothing for igzip (its state is a block of its own).
std::size_t inflater_space_bytes(const PngImage &img);
// Sets up the image's inflater over the stream fields, its state in `space`, the
// inflater_space_bytes(img) bytes kept for it (null when there are none). A start that cannot
// allocate its state leaves an inflater whose first step is NoMemory.
void inflater_start(PngImage &img, void *space);
// A fresh stream at inBuf/outBuf, the state kept: no allocation.
void inflater_restart(PngImage &img);
InflateStep inflater_step(PngImage &img);
// Why the image data is damaged, once a step has answered Corrupt: zlib's message for the
// fault (its `msg`, which kxinflate's reasons repeat word for word; igzip's are coarser); null
// before that, and again after a restart. The host is told only that the data is damaged;
// this is for the tests and for tools that say why.
const char *inflater_damage(const PngImage &img);
// Releases the state; the image's blocks are freed after it.
void inflater_end(PngImage &img);

} // namespace kx
