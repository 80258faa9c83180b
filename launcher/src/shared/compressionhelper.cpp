// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/compressionhelper.h"

#include "shared/packedcontainer.h"

namespace shared {

// Unpacks containers through decodePackedContainer; the two entry points differ in how a failed
// decode shows, as unchanged input or as an exception.
QByteArray TCompressionHelper::DecompressLZMAByteArray(const QByteArray& input)
{
    std::optional<QByteArray> decoded = decodePackedContainer(input);
    return decoded ? std::move(*decoded) : input;
}

QByteArray TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input)
{
    // Tested first because a failed decode alone could not tell plain data from a damaged
    // container.
    if (!isPackedContainer(input)) {
        return input;
    }
    std::optional<QByteArray> decoded = decodePackedContainer(input);
    if (!decoded) {
        throw TDecompressionError("Invalid input data could not be decompressed");
    }
    return std::move(*decoded);
}

} // namespace shared
