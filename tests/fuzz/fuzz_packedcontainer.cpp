// SPDX-License-Identifier: GPL-3.0-or-later
// Chunks come from the network: the decoder must survive any bytes and never promise more
// than the header declared.
#include "fuzzsupport.h"

#include "shared/compressionhelper.h"
#include "shared/packedcontainer.h"

// Decodes arbitrary bytes through the header reader, the decoder and the two installer entry
// points, and checks that their answers agree with each other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const QByteArray input = fuzz::bytes(data, size);

    const bool recognised = shared::isPackedContainer(input);
    const auto header = shared::readPackedContainerHeader(input.constData(), static_cast<std::size_t>(input.size()));
    FUZZ_CHECK(!header || recognised);
    if (header) {
        FUZZ_CHECK(header->payloadOffset <= size);
        // The offset was checked one line earlier, so this unsigned subtraction cannot wrap.
        FUZZ_CHECK(header->packedLength <= size - header->payloadOffset);
        FUZZ_CHECK(header->unpackedLength > 0);
    }

    const auto decoded = shared::decodePackedContainer(input);
    FUZZ_CHECK(!decoded || header);
    if (decoded && header) {
        // The declared length is an upper bound; a shorter result passes.
        FUZZ_CHECK(static_cast<std::uint64_t>(decoded->size()) <= header->unpackedLength);
        if (header->algorithm == static_cast<int>(shared::EPackedAlgorithm::Raw))
            FUZZ_CHECK(decoded->size() == static_cast<int>(header->packedLength));
    }

    // The entry points the installer calls.
    const QByteArray lenient = shared::TCompressionHelper::DecompressLZMAByteArray(input);
    // The lenient call hands back its input when decoding fails.
    FUZZ_CHECK(decoded ? lenient == *decoded : lenient == input);
    try {
        const QByteArray strict = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input);
        // Unrecognised bytes pass through unchanged; an exception is right only for a recognised
        // container that does not decode.
        FUZZ_CHECK(recognised ? (decoded && strict == *decoded) : strict == input);
    } catch (const shared::TDecompressionError&) {
        FUZZ_CHECK(recognised && !decoded);
    }
    return 0;
}
