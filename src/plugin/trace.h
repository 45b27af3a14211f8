// The trace hook: six entry points announce themselves here first. It has no effect; the
// formats document each call and a debugging build can route them somewhere.
#pragma once

namespace kx {

constexpr int kTraceLevel = 4;
constexpr const char *kSourceName = "PNG";

template <typename... Args> inline void trace(int level, const char *format, Args... args) {
    (void)level;
    (void)format;
    ((void)args, ...);
}

} // namespace kx
