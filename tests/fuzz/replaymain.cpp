// SPDX-License-Identifier: GPL-3.0-or-later
// Replays a fuzz target's corpus in the normal test suite: every file is one row, so an input
// that once crashed a parser keeps failing here if the fault comes back.
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class tst_fuzzreplay : public QObject
{
    Q_OBJECT

private slots:
    void corpusFile_data()
    {
        QTest::addColumn<QString>("path");
        const QDir corpus(QStringLiteral(DIDORUR_FUZZ_CORPUS));
        const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!names.isEmpty(), qPrintable(QStringLiteral("empty corpus: ") + corpus.path()));
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
    }

    void corpusFile()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        // A copy of its own, so that reads past the end are caught as they are under libFuzzer.
        const QByteArray contents = file.readAll();
        std::vector<std::uint8_t> input(contents.cbegin(), contents.cend());
        QCOMPARE(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
};

QTEST_GUILESS_MAIN(tst_fuzzreplay)
#include "replaymain.moc"
