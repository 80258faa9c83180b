// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecchoice.h"
#include "containerwriter.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace didorurpkg {

// Bad arguments or input the packer cannot use; the text is meant for the publisher.
class TPackError : public std::runtime_error
{
public:
    explicit TPackError(const QString& message)
        : std::runtime_error(message.toStdString())
    {}
};

struct TPackProgress
{
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t piecesCut = 0;
    std::uint64_t piecesDone = 0; // hashed and packed (or found in place)
    std::uint64_t blobsWritten = 0;
    std::uint64_t blobsReused = 0;
};

struct TPackOptions
{
    QString sourceDirectory;
    QString outputDirectory;
    QString version;
    QString executable; // relative path inside the source folder, may be empty
    QStringList parameters;
    QString generation;     // "", "first", "second"
    QString variant;        // "", "regular", "preview", "beta", "test"
    QString assetDirectory; // empty: no asset document
    QString assetVersion;
    ECodec codec = ECodec::Auto;
    // Not empty: each piece is stored in every listed codec whose blob is worth a choice
    // (VARIANT_MARGIN_PERCENT), and the launcher picks one per piece; `codec` is then unused.
    std::vector<ECodec> variants;
    TCostModel costModel; // what Auto weighs each piece by
    int level = 6;
    int threads = 0;                                      // 0: all cores
    unsigned long average = 8388608;                      // the launcher's local scan cuts with this average
    std::function<void(const TPackProgress&)> onProgress; // called on the calling thread
};

struct TPackResult
{
    int files = 0;
    int packageChunks = 0;
    int assetChunks = 0;
    std::uint64_t blobsWritten = 0;
    std::uint64_t blobsReused = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0; // packed bytes of the blobs written in this run
    // Blobs written in this run by how they are stored.
    std::uint64_t blobsLzma = 0;
    std::uint64_t blobsDeflate = 0;
    std::uint64_t blobsRaw = 0;
};

// A slower-decoding encoding of a piece is stored beside a faster one only when its blob is at
// least this share smaller: below it the smaller download can never repay the slower decode by
// enough to matter, and the store would only grow.
constexpr std::uint64_t VARIANT_MARGIN_PERCENT = 2;

// Name of the blob folder inside the output folder; chunk URLs are relative to the documents.
inline const char* const BLOB_FOLDER = "chunks";

// Cuts every file of the source (and asset) folder into content-defined pieces, writes each
// distinct piece once as a packed container named by the SHA-256 of its unpacked bytes into
// OUTPUT/chunks (a blob already there from an earlier version is checked and reused), and writes
// OUTPUT/package.json (and OUTPUT/assets.json). Throws TPackError.
TPackResult pack(const TPackOptions& options);

} // namespace didorurpkg
