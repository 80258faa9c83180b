// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>
#include <random>

namespace bench {

// Makes repeatable benchmark input: equal sizes and seeds give equal bytes, so runs can be
// compared. The random filler writes whole 64-bit words and so expects a size that is a multiple
// of 8; the mixed variant draws typed blocks until the size is reached and takes its
// incompressible stretches from the same filler.
inline QByteArray randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
    for (std::size_t i = 0; i < size / 8; ++i) {
        words[i] = generator();
    }
    return bytes;
}

// Game-like content: runs of text, structured records and incompressible stretches.
inline QByteArray mixedBytes(std::size_t size, unsigned seed)
{
    static const char* const words[] = {"texture ", "mesh ",  "vertex ", "shader ",
                                        "normal ",  "0.125 ", "1024\n",  "{ }\n"};
    std::mt19937 generator(seed);
    QByteArray bytes;
    bytes.reserve(static_cast<int>(size));
    while (static_cast<std::size_t>(bytes.size()) < size) {
        // Of the values 0 to 9, six pick text, three pick 1 KiB of small integers (256 * 4 bytes)
        // and one picks random bytes.
        const unsigned kind = generator() % 10;
        if (kind < 6) {
            for (int i = 0; i < 200; ++i) {
                bytes += words[generator() % 8];
            }
        } else if (kind < 9) {
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t value = generator() % 4096;
                bytes.append(reinterpret_cast<const char*>(&value), 4);
            }
        } else {
            bytes += randomBytes(2048, generator());
        }
    }
    // The last block may overshoot; cut to the exact size.
    bytes.resize(static_cast<int>(size));
    return bytes;
}

} // namespace bench
