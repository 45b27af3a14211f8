// The host's view of the option store. A value left in the file is fetched at the moment it is
// asked for, and the file position is put back: the row driver may be in the middle of an
// image-data chunk and carries on from wherever the file stands.
#include "options/queries.h"

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"
#include "core/host_io.h"
#include "options/store.h"

namespace kx {
namespace {

// The buffer holds the reference's 12 bytes and has room for at least `length` data bytes.
Status fetch_from_file(PngImage &img, void *buffer, std::uint32_t *size) {
    const auto *ref = static_cast<const std::uint8_t *>(buffer);
    const std::uint32_t length = load_le32(ref + offsetof(OptionFileRef, length));
    const std::uint32_t position = load_le32(ref + offsetof(OptionFileRef, position));
    *size = length;

    const std::uint32_t resume = host_tell(img);
    if (resume == KX_SEEK_FAILED || !host_seek_to(img, position) ||
        !host_read_full(img, buffer, length))
        return record_error(ERR_READ, STATUS_READ_ERROR);
    host_seek(img, resume);
    return STATUS_OK;
}

} // namespace

Status option_names(PngImage &img, char *buffer, std::uint32_t *size) {
    return listOptionNames(img.options, buffer, size);
}

Status option_value(PngImage &img, const char *name, void *buffer, std::uint32_t *typeOut,
                    std::uint32_t *size) {
    const std::uint32_t found = findOption(img.options, name, buffer, typeOut, size);
    if (found != OPTION_FILE_REF_MAGIC)
        return static_cast<Status>(found);
    return fetch_from_file(img, buffer, size);
}

} // namespace kx
