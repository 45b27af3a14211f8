// The message of this thread's last error, as a host reads it: the tests' one reader of it.
#pragma once

#include <string>

#include "kxpng.h"

namespace kxtest {

inline std::string last_error() {
    char text[128];
    KXDLerror_string(text, sizeof text);
    return text;
}

} // namespace kxtest
