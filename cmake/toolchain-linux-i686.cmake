# Native 32-bit x86 build of the platform-free code and its benchmarks, with the multilib
# compiler and Debian's multiarch i386 libraries (libsquish, OpenSSL, Google Benchmark): the
# same instruction set and code generation flags as the plug-in DLLs, so its figures are those
# of the code that ships, beside references built the same way.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# As the DLLs: SSE2 arithmetic, and a caller's stack aligned to 4 bytes only.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Never the 64-bit libraries of the same packages (pkg-config would point there).
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
