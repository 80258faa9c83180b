// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Files for the tool's process-level tests: write, read, and reproducible random contents.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include "support/testdata.h"

namespace pkgtest {

// Creates the folders on the way; a failure fails the calling test function.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Empty when the file cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using testsupport::randomBytes;

} // namespace pkgtest
