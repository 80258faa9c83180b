# SPDX-License-Identifier: GPL-3.0-or-later
# -DDIDORUR_SANITIZE="address;undefined" or -DDIDORUR_SANITIZE=thread instruments every target we build.
if(DIDORUR_SANITIZE)
    string(REPLACE ";" "," _didorur_san "${DIDORUR_SANITIZE}")
    add_compile_options(-fsanitize=${_didorur_san} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_didorur_san})
    if("undefined" IN_LIST DIDORUR_SANITIZE)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
