// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput and is linked either with
// libFuzzer (clang build) or with replaymain.cpp, which feeds it every file of its corpus.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The parsers log every rejected input; at fuzzing speed that output is only noise.
inline void silenceQtMessages()
{
    static const bool installed = [] {
        if (qEnvironmentVariableIsEmpty("DIDORUR_FUZZ_VERBOSE"))
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    Q_UNUSED(installed)
}

// A view, not a copy: the input outlives every use inside one call.
inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// Independent of the readers' own checks: a relative path with no way out of its folder.
inline bool staysInside(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](const QString& s) { return s == QLatin1String(".."); });
}

} // namespace fuzz

// A broken promise of the code under test: abort, so that libFuzzer keeps the input and the
// replay test fails on it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
