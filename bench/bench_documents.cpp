// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a package document into the launcher's records, against the JSON parse alone of the same
// bytes: what an update (two documents) and a verification (one) pay before any file is touched.
#include "launcher/config/packageconfigurationreader.h"
#include "shared/sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// A document as the packer writes it (indented): `files` files of one piece each, every piece with
// a second encoding.
QByteArray packageDocument(int files)
{
    QJsonArray chunks;
    QJsonArray entries;
    for (int i = 0; i < files; ++i) {
        const QString hash = QString::fromLatin1(shared::sha256(QByteArray::number(i)).toHex());
        const QString packed = QString::fromLatin1(shared::sha256(QByteArray::number(-i)).toHex());
        chunks.append(QJsonObject{
            {QStringLiteral("codec"), QStringLiteral("lzma")},
            {QStringLiteral("packedhash"), packed},
            {QStringLiteral("packedsize"), 20000},
            {QStringLiteral("unpack"), true},
            {QStringLiteral("unpackedhash"), hash},
            {QStringLiteral("unpackedsize"), 32768},
            {QStringLiteral("url"), QStringLiteral("chunks/%1.lzma.lzma").arg(hash)},
            {QStringLiteral("variants"),
             QJsonArray{QJsonObject{{QStringLiteral("codec"), QStringLiteral("deflate")},
                                    {QStringLiteral("packedhash"), packed},
                                    {QStringLiteral("packedsize"), 24000},
                                    {QStringLiteral("url"), QStringLiteral("chunks/%1.deflate.lzma").arg(hash)}}}}});
        entries.append(
            QJsonObject{{QStringLiteral("chunks"), QJsonArray{i}},
                        {QStringLiteral("executable"), false},
                        {QStringLiteral("localfile"), QStringLiteral("Data/d%1/f%2.dat").arg(i / 100).arg(i)},
                        {QStringLiteral("unpackedhash"), hash},
                        {QStringLiteral("unpackedsize"), 32768}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("chunks"), chunks},
                                     {QStringLiteral("files"), entries},
                                     {QStringLiteral("parameters"), QJsonArray()},
                                     {QStringLiteral("version"), QStringLiteral("2")}})
        .toJson(QJsonDocument::Indented);
}

// Second argument 0: the files alone (a verification, a status check); 1: files and pieces (an
// update plans from both).
void BM_ReadPackageDocument(benchmark::State& state)
{
    const QByteArray document = packageDocument(static_cast<int>(state.range(0)));
    const QUrl base(QStringLiteral("http://127.0.0.1:8080/pkg/"));
    for (auto _ : state) {
        const vessa::launcher::TPackageConfigurationReader reader(document, QByteArray(), base, QUrl());
        if (!reader.initializedSuccessfully())
            state.SkipWithError("the document was refused");
        benchmark::DoNotOptimize(reader.containedFiles().size());
        if (state.range(1) != 0)
            benchmark::DoNotOptimize(reader.containedChunks().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * document.size());
}
BENCHMARK(BM_ReadPackageDocument)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The baseline: the framework's JSON parse of the same bytes, nothing read out of it.
void BM_JsonParseOnly(benchmark::State& state)
{
    const QByteArray document = packageDocument(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(document).isObject());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * document.size());
}
BENCHMARK(BM_JsonParseOnly)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
