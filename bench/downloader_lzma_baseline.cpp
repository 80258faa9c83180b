// SPDX-License-Identifier: GPL-3.0-or-later
// The ceiling for the downloader benchmark: decodes packed chunk blobs with a bare liblzma loop
// (raw LZMA1 from the properties at payload offset 0 and the stream at offset 13; RAW payloads are
// copied) and prints the unpacked bytes, the decoding seconds and the CPU seconds the process spent
// decoding (a figure that the load of other programs changes little). The blobs are read into memory
// before the clock starts. Run one process per core, each on its share of the blobs.
//
// Usage: downloader_lzma_baseline [--write DIR] BLOB...
// With --write, every decoded blob is also written to a file in DIR (a second reference that pays
// for the file writes the downloader cannot avoid).

#include <lzma.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool readVarint(const std::vector<std::uint8_t>& bytes, std::size_t& position, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64 && position < bytes.size(); shift += 7) {
        const std::uint8_t byte = bytes[position++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Returns the number of unpacked bytes, or -1 when the blob cannot be decoded here.
long long decode(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& out)
{
    std::size_t position = 0;
    while (position < blob.size() && blob[position] == 0)
        ++position;
    if (position + 2 > blob.size() || blob[position] != 0x70)
        return -1;
    const int algorithm = blob[position + 1];
    position += 2;
    std::uint64_t unpacked = 0;
    std::uint64_t packed = 0;
    if (!readVarint(blob, position, unpacked) || !readVarint(blob, position, packed) || position + packed > blob.size())
        return -1;
    out.resize(unpacked);
    const std::uint8_t* payload = blob.data() + position;

    if (algorithm == 0) {
        std::memcpy(out.data(), payload, packed);
        return static_cast<long long>(packed);
    }
    if ((algorithm != 5 && algorithm != 10) || packed < 13)
        return -1;

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, payload, 5) != LZMA_OK)
        return -1;
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret setup = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (setup != LZMA_OK)
        return -1;
    stream.next_in = payload + 13;
    stream.avail_in = packed - 13;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK && stream.avail_out > 0)
        status = lzma_code(&stream, LZMA_RUN);
    const long long produced = static_cast<long long>(stream.total_out);
    lzma_end(&stream);
    return (status == LZMA_OK || status == LZMA_STREAM_END) ? produced : -1;
}

bool writeAll(const std::string& path, const std::vector<std::uint8_t>& data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data.data() + done, size - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    return ::close(fd) == 0 && done == size;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    std::string writeDir;
    std::vector<std::vector<std::uint8_t>> blobs;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--write" && i + 1 < argc) {
            writeDir = argv[++i];
            continue;
        }
        std::ifstream file(argv[i], std::ios::binary);
        blobs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::vector<std::uint8_t> out;
    long long total = 0;
    int undecodable = 0;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const long long produced = decode(blobs[i], out);
        if (produced < 0) {
            ++undecodable;
            continue;
        }
        total += produced;
        if (!writeDir.empty() && !writeAll(writeDir + "/" + std::to_string(i), out, static_cast<std::size_t>(produced)))
            ++undecodable;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("unpacked_bytes=%lld seconds=%.3f cpu_seconds=%.3f blobs=%zu undecodable=%d\n", total, seconds, cpu,
                blobs.size(), undecodable);
    return undecodable == 0 ? 0 : 1;
}
