# The release's AArch64 cross build against a Debian 11 root (debian11-runtime.cmake), whose
# Arm C library and GCC 10 runtime are Debian 11's cross packages.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
find_program(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/debian11-runtime.cmake)
set(cxx /usr/aarch64-linux-gnu/include/c++/10)
halvory_debian11_runtime(/usr/aarch64-linux-gnu/lib /usr/lib/gcc-cross/aarch64-linux-gnu/10
    "${cxx};${cxx}/aarch64-linux-gnu;${cxx}/backward" /usr/aarch64-linux-gnu/include)
# Tests run on the root's Arm C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${HALVORY_DEBIAN11_ROOT}/usr/aarch64-linux-gnu)
