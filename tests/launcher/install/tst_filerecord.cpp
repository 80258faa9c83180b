// SPDX-License-Identifier: GPL-3.0-or-later
// The record of installed files on disk: the lines it writes (records written before stay
// readable, and the same lines are written for them), paths that need escaping, and records the
// launcher did not write, which read as no record at all.

#include "launcher/install/filerecord.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace vessa::launcher;

namespace {

// Ends in its own line break, so tests append entry lines to it directly. The number belongs to
// the format: the same text with 2 in place of 1 must read as no record.
const QByteArray HEADER = QByteArrayLiteral("didorur-file-record 1\n");
// Sixty-four digits, so fromHex() gives 32 bytes. They are in lower case because storedLine()
// expects these exact characters back from serialise().
const QByteArray HASH_HEX = QByteArrayLiteral("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
// The fields are size, seconds, nanoseconds, device, inode, hash and path, with one blank between
// them. Most garbled rows put this good line first, so a reader that merely skipped the bad line
// would return one entry and fail.
const QByteArray SOUND_LINE = "4096 1700000000 123456789 2049 131 " + HASH_HEX + " Data/sound.bin\n";

TFileIdentity identity(quint64 size, qint64 seconds, qint64 nanoseconds, quint64 device, quint64 inode)
{
    TFileIdentity result;
    result.size = size;
    result.modifiedSeconds = seconds;
    result.modifiedNanoseconds = nanoseconds;
    result.device = device;
    result.inode = inode;
    return result;
}

} // namespace

// QFETCH and addColumn need the type known to Qt's meta-type system. The macro has to stand
// outside any namespace and ahead of the first use as a column.
Q_DECLARE_METATYPE(TFileIdentity)

class TestFileRecord : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A failed write also returns an empty record, which a test expecting an empty one cannot tell
    // from a refusal. That is why recordNotWrittenByTheLauncher() first reads a sound record
    // through the same path.
    TFileRecord readBytes(const QByteArray& bytes) const
    {
        const QString path = m_dir.filePath(QStringLiteral("record"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return TFileRecord();
        // Closing flushes the buffered bytes. read() opens the file by its path and could
        // otherwise find it shorter than what was written.
        file.close();
        return TFileRecord::read(path);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // One entry and the line it is stored as, byte for byte.
    void storedLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TFileIdentity>("identity");
        QTest::addColumn<QByteArray>("line");

        const TFileIdentity usual = identity(4096, 1700000000, 123456789, 2049, 131);
        QTest::newRow("plain path") << QStringLiteral("Data/file-1_2.~x") << usual
                                    << "4096 1700000000 123456789 2049 131 " + HASH_HEX + " Data/file-1_2.~x";
        QTest::newRow("blank in the path") << QStringLiteral("My Data/a b.txt") << usual
                                           << "4096 1700000000 123456789 2049 131 " + HASH_HEX + " My%20Data/a%20b.txt";
        // The percent sign itself becomes %25. Stored as it stands, %41 would decode to the letter
        // A and the path would come back as 100A.txt.
        QTest::newRow("percent sign in the path") << QStringLiteral("100%41.txt") << usual
                                                  << "4096 1700000000 123456789 2049 131 " + HASH_HEX + " 100%2541.txt";
        // A raw line break would end the entry early and leave b as a line of its own.
        QTest::newRow("line break in the path")
            << QStringLiteral("a\nb") << usual << "4096 1700000000 123456789 2049 131 " + HASH_HEX + " a%0Ab";
        // The escapes stand for UTF-8 bytes: U+00E9 is C3 A9 and U+0444 is D1 84. The slash
        // between them stays as it is.
        QTest::newRow("path beyond ASCII") << QStringLiteral("caf\u00e9/\u0444") << usual
                                           << "4096 1700000000 123456789 2049 131 " + HASH_HEX + " caf%C3%A9/%D1%84";
        QTest::newRow("time before 1970")
            << QStringLiteral("old") << identity(0, -5, 0, 0, 1) << "0 -5 0 0 1 " + HASH_HEX + " old";
        const auto most = std::numeric_limits<quint64>::max();
        QTest::newRow("largest numbers")
            << QStringLiteral("big") << identity(most, std::numeric_limits<qint64>::min(), 999999999, most, most)
            << "18446744073709551615 -9223372036854775808 999999999 18446744073709551615 18446744073709551615 "
                   + HASH_HEX + " big";
    }

    void storedLine()
    {
        QFETCH(QString, path);
        QFETCH(TFileIdentity, identity);
        QFETCH(QByteArray, line);
        TFileRecord record;
        record.insert(path, identity, QByteArray::fromHex(HASH_HEX));

        QCOMPARE(record.serialise(), HEADER + line + '\n');
        const TFileRecord read = readBytes(HEADER + line + '\n');
        QCOMPARE(read.size(), 1);
        QVERIFY(read == record);
    }

    // The hash byte wraps after 256 entries, so entries 0 and 256 share a hash and differ in path
    // and identity. The blank in each name sends all 500 paths through the escaping.
    void manyEntriesRoundTrip()
    {
        TFileRecord record;
        for (int i = 0; i < 500; ++i)
            record.insert(QStringLiteral("Data/%1/file %2.bin").arg(i % 7).arg(i),
                          identity(quint64(i) * 4096, 1700000000 + i, i * 1000, 2049, quint64(1000 + i)),
                          QByteArray(32, static_cast<char>(i)));
        const TFileRecord read = readBytes(record.serialise());
        QCOMPARE(read.size(), 500);
        QVERIFY(read == record);
    }

    // Each garbled line makes the whole record unread: every file is read as without one.
    void recordNotWrittenByTheLauncher_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("no header") << SOUND_LINE;
        QTest::newRow("header of another format") << "didorur-file-record 2\n" + SOUND_LINE;
        QTest::newRow("six fields") << HEADER + SOUND_LINE + "4096 1 2 3 " + HASH_HEX + " a\n";
        QTest::newRow("blank in the path taken as part of it")
            << HEADER + SOUND_LINE + "4096 1 2 3 4 " + HASH_HEX + " a b\n";
        QTest::newRow("two blanks between fields") << HEADER + SOUND_LINE + "4096  1 2 3 4 " + HASH_HEX + " a\n";
        QTest::newRow("hash one digit short") << HEADER + SOUND_LINE + "4096 1 2 3 4 " + HASH_HEX.left(63) + " a\n";
        // The g replaces the first digit, so the length is still 64 and the letter is the sole
        // fault.
        QTest::newRow("hash with a letter beyond f")
            << HEADER + SOUND_LINE + "4096 1 2 3 4 g" + HASH_HEX.mid(1) + " a\n";
        // This is 2 to the power of 64, one more than the largest size; wrapped, it would read as
        // 0.
        QTest::newRow("size beyond 64 bits wrapped")
            << HEADER + SOUND_LINE + "18446744073709551616 1 2 3 4 " + HASH_HEX + " a\n";
        QTest::newRow("negative size") << HEADER + SOUND_LINE + "-1 1 2 3 4 " + HASH_HEX + " a\n";
        QTest::newRow("letters in the inode") << HEADER + SOUND_LINE + "4096 1 2 3 4x " + HASH_HEX + " a\n";
        QTest::newRow("sign without digits") << HEADER + SOUND_LINE + "4096 - 2 3 4 " + HASH_HEX + " a\n";
        QTest::newRow("empty path") << HEADER + SOUND_LINE + "4096 1 2 3 4 " + HASH_HEX + " \n";
    }

    void recordNotWrittenByTheLauncher()
    {
        QFETCH(QByteArray, bytes);
        // The sound line alone is read.
        QCOMPARE(readBytes(HEADER + SOUND_LINE).size(), 1);
        QVERIFY(readBytes(bytes).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileRecord)
#include "tst_filerecord.moc"
