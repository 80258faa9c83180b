# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for our own targets; Qt's headers are system headers and stay quiet.
function(didorur_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                                             -Woverloaded-virtual -Wno-missing-field-initializers)
endfunction()
