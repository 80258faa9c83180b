// SPDX-License-Identifier: GPL-3.0-or-later
// Signature files come from the CDN beside every document, before anything else is trusted.
#include "fuzzsupport.h"

#include "shared/documentsignature.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const QByteArray input = fuzz::bytes(data, size);
    QString error;
    const auto file = shared::parseSignatureFile(input, &error);
    FUZZ_CHECK(file.has_value() == error.isEmpty());
    if (file) {
        FUZZ_CHECK(file->publicKey.size() == shared::PUBLIC_KEY_SIZE);
        FUZZ_CHECK(file->signature.size() == shared::SIGNATURE_SIZE);
        FUZZ_CHECK(file->serial >= 0);
        FUZZ_CHECK(file->expires.isEmpty() != file->expiresAt.isValid());
        // What the launcher writes back reads the same.
        const auto again = shared::parseSignatureFile(shared::serializeSignatureFile(*file));
        FUZZ_CHECK(again && again->publicKey == file->publicKey && again->signature == file->signature
                   && again->type == file->type && again->serial == file->serial && again->expires == file->expires);
    }
    // Nobody holds the secret of this key, so nothing the fuzzer makes can be accepted by it;
    // with the file's own key listed, only a real signature could pass.
    const QList<QByteArray> keys{QByteArray(shared::PUBLIC_KEY_SIZE, '\x01')};
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765700000, Qt::UTC);
    for (const auto type : {shared::EDocumentType::MainConfiguration, shared::EDocumentType::Package}) {
        const shared::TSignatureCheck check = shared::checkDocumentSignature(input, input, type, keys, now, 0);
        FUZZ_CHECK(!check.accepted());
        FUZZ_CHECK(!check.reason().isEmpty());
    }
    return 0;
}
