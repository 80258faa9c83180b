// SPDX-License-Identifier: GPL-3.0-or-later
// Package and asset documents come from the server and are copied into installations. The
// input is the package document, then a NUL byte and the asset document (optional).
#include "fuzzsupport.h"

#include "launcher/config/packageconfigurationreader.h"

#include <QUrl>

// Splits the input into two documents, reads them and checks what an installer would rely on: a
// rejected pair yields no files or chunks, an accepted one only paths inside the folder and chunk
// indices in range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const QByteArray input = fuzz::bytes(data, size);
    // Only the first NUL separates: "ab\0cd" gives the package "ab" and the assets "cd". Without
    // one, assets stay empty.
    const int separator = input.indexOf('\0');
    const QByteArray package = separator < 0 ? input : input.left(separator);
    const QByteArray assets = separator < 0 ? QByteArray() : input.mid(separator + 1);

    const vessa::launcher::TPackageConfigurationReader reader(package, assets,
                                                              QUrl(QStringLiteral("https://cdn.example.test/p/1/")),
                                                              QUrl(QStringLiteral("https://cdn.example.test/a/1/")));

    (void)reader.combinedPackageAndAssetVersion();
    (void)reader.executableParameters();
    // Both getters above run before this test, so they are exercised on rejected documents too.
    if (!reader.initializedSuccessfully()) {
        // Nothing of a rejected document may be installed from.
        FUZZ_CHECK(reader.containedFiles().empty());
        FUZZ_CHECK(reader.containedChunks().empty());
        return 0;
    }

    const auto& chunks = reader.containedChunks();
    const auto& files = reader.containedFiles();
    if (!reader.relativeExecutablePath().isEmpty())
        FUZZ_CHECK(fuzz::staysInside(reader.relativeExecutablePath()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        FUZZ_CHECK(fuzz::staysInside(file.relativeLocalPath()));
        FUZZ_CHECK(vessa::launcher::isSafeRelativeLocalPath(file.relativeLocalPath()));
        // No file may sort before its predecessor, so the list is in filename order from start to
        // end.
        if (i > 0)
            FUZZ_CHECK(!vessa::launcher::FileInPackageComparisonByLocalFilename(file, files[i - 1]));
        // Each listed path must lead back to an entry of the same list.
        FUZZ_CHECK(reader.findFileByRelativePath(file.relativeLocalPath()) != files.end());

        const std::vector<int> indices = file.chunks();
        for (int index : indices)
            FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < chunks.size());
        // Pairs the file with the chunk table: indices 0, 2 and 2 must give three chunks, repeats
        // included.
        const vessa::launcher::TChunkedFileInPackage resolved(file, chunks);
        FUZZ_CHECK(resolved.chunks().size() == indices.size());
        const vessa::launcher::TChunkedFileInPackage whole(file);
        (void)whole.chunks();
        for (const auto& patch : file.patches()) {
            (void)patch.relativeLocalPath();
            (void)patch.isValid();
        }
    }
    return 0;
}
