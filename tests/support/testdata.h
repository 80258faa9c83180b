// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <random>

namespace testsupport {

// `size` bytes that neither compress nor repeat, the same for the same seed on every machine.
inline QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(generator() >> 24);
    return bytes;
}

} // namespace testsupport
