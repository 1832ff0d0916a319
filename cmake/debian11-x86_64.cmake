# The release's x86-64 build against a Debian 11 root (debian11-runtime.cmake): lilv and
# libsndfile for halvory-render are the root's too, found through its pkg-config files.
set(CMAKE_CXX_COMPILER /usr/bin/g++)
include(${CMAKE_CURRENT_LIST_DIR}/debian11-runtime.cmake)
set(cxx /usr/include/c++/10)
halvory_debian11_runtime(/usr/lib/x86_64-linux-gnu /usr/lib/gcc/x86_64-linux-gnu/10
    "${cxx};/usr/include/x86_64-linux-gnu/c++/10;${cxx}/backward"
    "/usr/include/x86_64-linux-gnu;/usr/include")
set(root ${HALVORY_DEBIAN11_ROOT})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
set(ENV{PKG_CONFIG_LIBDIR} ${root}/usr/lib/x86_64-linux-gnu/pkgconfig:${root}/usr/share/pkgconfig)
