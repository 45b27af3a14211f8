/*
 * Hands out zeroed memory at a set distance past a 4096-byte boundary, from one block per Output
 * that is kept until a larger request replaces it.
 */
#include <cstring>
#include <new>

#include "decoder.h"

namespace bench {
namespace {

constexpr std::size_t kPage = 4096;
std::size_t g_offset = kDefaultBufferOffset;

} // namespace

std::size_t host_buffer_offset() { return g_offset; }
// The remainder stays below one page: 4095 is kept, 4096 becomes 0, 5000 becomes 904.
void set_host_buffer_offset(std::size_t bytes) { g_offset = bytes % kPage; }

Output::Output(Output &&other) noexcept
    : rows(std::move(other.rows)), top(other.top), pitch(other.pitch), rowBits(other.rowBits),
      bitCount(other.bitCount), block_(other.block_), capacity_(other.capacity_) {
    other.block_ = nullptr;
    other.capacity_ = 0;
}

Output::~Output() {
    if (block_)
        ::operator delete[](block_, std::align_val_t(kPage));
}

std::uint8_t *Output::reserve(std::size_t bytes) {
    if (block_ && capacity_ >= bytes)
        return block_ + g_offset;
    if (block_)
        ::operator delete[](block_, std::align_val_t(kPage));
    // Cleared before allocating: if operator new throws, the destructor finds null and does not
    // free the old block twice.
    block_ = nullptr;
    capacity_ = 0;
    const std::size_t whole = bytes + g_offset;
    block_ = static_cast<std::uint8_t *>(::operator new[](whole, std::align_val_t(kPage)));
    std::memset(block_, 0, whole);
    capacity_ = bytes;
    top = nullptr;
    return block_ + g_offset;
}

} // namespace bench
