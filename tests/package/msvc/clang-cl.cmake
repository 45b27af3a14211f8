# Builds for 64-bit Windows as MSVC does, with LLVM's stand-ins for its tools: clang-cl (clang
# in its cl mode: a link named clang-cl on the PATH), lld-link, and llvm-lib, llvm-rc and
# llvm-mt. There are no Windows SDK libraries here, so the compiler checks build static
# libraries only and no system library is linked by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(CMAKE_C_COMPILER NAMES clang-cl REQUIRED)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
find_program(CMAKE_LINKER NAMES lld-link REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt REQUIRED)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No system library: there is no Windows SDK")
