# The release's modules, built by Debian 12's g++ (the compiler of every other build, so that
# their code is the same) against a Debian 11 root (HALVORY_DEBIAN11_ROOT, which
# scripts/lib/debian11.sh makes): its C library's headers, start files and libraries, and
# the C++ runtime that HALVORY_STATIC_RUNTIME links in, GCC 10's. Debian 12's own static
# runtime was built for glibc 2.36 and calls arc4random and _dl_find_object; this one needs
# glibc 2.31 at most, so the modules load on Debian 11, Ubuntu 20.04 and newer.
#
# Included by debian11-x86_64.cmake and debian11-aarch64.cmake, which name the root's folders.
set(HALVORY_DEBIAN11_ROOT "$ENV{HALVORY_DEBIAN11_ROOT}" CACHE PATH
    "The Debian 11 root to build against")
if(NOT IS_DIRECTORY "${HALVORY_DEBIAN11_ROOT}/usr/lib/gcc")
    message(FATAL_ERROR "HALVORY_DEBIAN11_ROOT (${HALVORY_DEBIAN11_ROOT}) is no Debian 11 root "
        "with GCC 10's runtime: scripts/lib/debian11.sh makes one")
endif()
# try_compile's projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVORY_DEBIAN11_ROOT)

# halvory_debian11_runtime(LIBC_LIB_DIR GCC_LIB_DIR CXX_INCLUDE_DIRS LIBC_INCLUDE_DIRS), folders
# of the root: of the build machine's headers, the compiler keeps its own (intrinsics, stddef.h)
# and LV2's, which are the same in every build (Debian 11's lack some that the tests use).
function(halvory_debian11_runtime libc_lib gcc_lib cxx_includes libc_includes)
    set(root ${HALVORY_DEBIAN11_ROOT})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
        OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(lv2 ${CMAKE_BINARY_DIR}/lv2-build-machine)
    file(MAKE_DIRECTORY ${lv2})
    file(CREATE_LINK /usr/include/lv2 ${lv2}/lv2 SYMBOLIC)
    set(flags -nostdinc -nostdinc++)
    foreach(dir ${cxx_includes} ${compiler_include} ${lv2} ${libc_includes})
        if(NOT (dir STREQUAL compiler_include OR dir STREQUAL lv2))
            set(dir ${root}${dir})
        endif()
        if(NOT IS_DIRECTORY ${dir})
            message(FATAL_ERROR "no ${dir}")
        endif()
        list(APPEND flags -isystem ${dir})
    endforeach()
    list(JOIN flags " " flags)
    set(CMAKE_CXX_FLAGS_INIT "${flags}" PARENT_SCOPE)
    # The driver's own library folders come after these, and its start files after -B's: the
    # root's crt1.o, libc.so and libstdc++.a, never the build machine's. --sysroot (CMAKE_SYSROOT)
    # puts the root in front of the paths that libc.so's linker script names.
    set(link "-B${root}${libc_lib}/ -L${root}${gcc_lib} -L${root}${libc_lib}")
    foreach(kind EXE MODULE SHARED)
        set(CMAKE_${kind}_LINKER_FLAGS_INIT "${link}" PARENT_SCOPE)
    endforeach()
    # A value given on the command line replaces these, and the build would silently take the
    # build machine's headers or libraries: extra flags go in CXXFLAGS and LDFLAGS instead.
    foreach(check "CMAKE_CXX_FLAGS;${flags}" "CMAKE_EXE_LINKER_FLAGS;${link}"
            "CMAKE_MODULE_LINKER_FLAGS;${link}" "CMAKE_SHARED_LINKER_FLAGS;${link}")
        list(POP_FRONT check var)
        string(FIND "${${var}}" "${check}" at)
        if(DEFINED CACHE{${var}} AND at EQUAL -1)
            message(FATAL_ERROR "${var} is '${${var}}', without the Debian 11 root's "
                "'${check}': give extra flags in CXXFLAGS or LDFLAGS")
        endif()
    endforeach()
endfunction()

set(CMAKE_SYSROOT ${HALVORY_DEBIAN11_ROOT})
# Programs are the build machine's: a g++ in the root would be GCC 10.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
