// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/sha256.h"

#include <QCryptographicHash>
#include <QtTest>

// Checks a SHA-256 implementation in its one-call form and as a hasher fed piece by piece. Fixed
// digests come first, then a long message cut into pieces of various sizes and compared with Qt's
// own hash. The last two tests reuse one hasher: taking the result also starts a new message, and
// a reset throws away what was fed so far.
class TstSha256 : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void splitFeedsGiveSameDigest();
    void resultResetsForNextMessage();
    void explicitReset();
};

void TstSha256::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hexDigest");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The input is 56 bytes long. With the padding byte and the 8-byte length it no longer fits
    // one 64-byte block, so the padding spills into a second.
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks, so the padding needs a block of its own.
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TstSha256::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hexDigest);
    QCOMPARE(shared::sha256(input).toHex(), hexDigest);
    QCOMPARE(shared::sha256(input.constData(), static_cast<std::size_t>(input.size())).toHex(), hexDigest);
    shared::TSha256 hasher;
    hasher.addData(input);
    const QByteArray digest = hasher.result();
    // The digest is raw bytes, not hex text, which would be 64 long.
    QCOMPARE(digest.size(), 32);
    QCOMPARE(digest.toHex(), hexDigest);
}

void TstSha256::splitFeedsGiveSameDigest()
{
    QByteArray data(100000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        // The first term alone repeats every 256 bytes. The shifted index changes every 128, so
        // neighbouring blocks differ and a skipped or repeated block shows in the digest.
        data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    // The sizes lie just below, at and just above the 64-byte block, where leftover bytes are
    // carried to the next call. 99999 leaves a last piece of one byte.
    for (int step : {1, 63, 64, 65, 4096, 99999}) {
        shared::TSha256 hasher;
        for (int offset = 0; offset < data.size(); offset += step) {
            // The last piece is cut to what remains: with steps of 63 it is 19 bytes.
            hasher.addData(data.constData() + offset, static_cast<std::size_t>(std::min(step, data.size() - offset)));
        }
        // Feeding nothing must leave the digest unchanged, even after the whole message.
        hasher.addData(data.constData(), 0);
        QCOMPARE(hasher.result(), expected);
    }
}

void TstSha256::resultResetsForNextMessage()
{
    shared::TSha256 hasher;
    hasher.addData(QByteArray("first message"));
    QCOMPARE(hasher.result(), shared::sha256(QByteArray("first message")));
    hasher.addData(QByteArray("abc"));
    QCOMPARE(hasher.result().toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Nothing was fed since the last result, so this is the digest of the empty message and not
    // the previous one again.
    QCOMPARE(hasher.result(), shared::sha256(QByteArray()));
}

void TstSha256::explicitReset()
{
    shared::TSha256 hasher;
    hasher.addData(QByteArray("discarded"));
    hasher.reset();
    hasher.addData(QByteArray("abc"));
    QCOMPARE(hasher.result(), shared::sha256(QByteArray("abc")));
}

QTEST_GUILESS_MAIN(TstSha256)
#include "tst_sha256.moc"
