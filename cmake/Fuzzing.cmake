# SPDX-License-Identifier: GPL-3.0-or-later
# -DDIDORUR_FUZZ=ON (clang only) instruments everything for libFuzzer with ASan and UBSan and builds
# the targets in tests/fuzz instead of the test suite; scripts/fuzz sets this build up.
option(DIDORUR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(DIDORUR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "DIDORUR_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g -Wno-unknown-warning-option)
    add_link_options(-fsanitize=address,undefined)
endif()
