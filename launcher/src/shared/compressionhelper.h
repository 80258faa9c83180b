// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <stdexcept>
#include <string>

namespace shared {

// Thrown when a packed data container cannot be decoded.
class TDecompressionError : public std::runtime_error
{
public:
    explicit TDecompressionError(const std::string& message)
        : std::runtime_error(message)
    {}
};

// Entry points for unpacking packed data containers (see packedcontainer.h). Despite their names
// both decode whatever algorithm the header names. Both are thread-safe.
class TCompressionHelper
{
public:
    // The decoded bytes; the input unchanged when it is no container or cannot be decoded.
    static QByteArray DecompressLZMAByteArray(const QByteArray& input);

    // The input unchanged when it is no container; the decoded bytes of a container; throws
    // TDecompressionError "Invalid input data could not be decompressed" when a container cannot
    // be decoded.
    static QByteArray DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input);
};

} // namespace shared
