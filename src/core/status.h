// Status results and the per-thread error code. A failure with a message stores its code
// immediately before returning its status; nothing ever clears the slot.
#pragma once

#include <cstdint>

#include "kxpng.h"
#include "platform/platform.h"

namespace kx {

using Status = std::int32_t;

inline Status record_error(std::uint32_t error, Status status) {
    platform::error_slot_set(error);
    return status;
}

} // namespace kx
