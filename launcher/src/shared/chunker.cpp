// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/chunker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

namespace shared {

namespace {

// Cuts bytes into pieces at positions picked by a rolling hash of the content, for a file, a
// memory range or a stream handed over in blocks. parametersFor turns the average into limits and
// masks, and cutPoint applies them to bytes in view. TChunkBoundaryFinder repeats the same tests
// with hash and length carried between calls, so a change to one must be made in the other.
// cutFile feeds cutPoint from a buffer that calls on one thread share; an in-use flag makes nested
// calls allocate their own.
constexpr unsigned long AVERAGE_MIN = 256;
constexpr unsigned long AVERAGE_MAX = 268435456;
constexpr unsigned long MINIMUM_MAX = 67108864;
constexpr unsigned long MAXIMUM_MIN = 1024;
// Two averages are room for the bytes carried over between reads, because the maximum is 2 *
// average; the other 16 are filled by each read.
constexpr std::size_t BUFFER_AVERAGES = 18;

// Fixed forever: publishers' chunks and the launcher's local pieces must coincide.
constexpr std::uint32_t GEAR[256] = {
    0x5c95c078, 0x22408989, 0x2d48a214, 0x12842087, 0x530f8afb, 0x474536b9, 0x2963b4f1, 0x44cb738b, 0x4ea7403d,
    0x4d606b6e, 0x074ec5d3, 0x3af39d18, 0x726003ca, 0x37a62a74, 0x51a2f58e, 0x7506358e, 0x5d4ab128, 0x4d4ae17b,
    0x41e85924, 0x470c36f7, 0x4741cbe1, 0x01bb7f30, 0x617c1de3, 0x2b0c3a1f, 0x50c48f73, 0x21a82d37, 0x6095ace0,
    0x419167a0, 0x3caf49b0, 0x40cea62d, 0x66bc1c66, 0x545e1dad, 0x2bfa77cd, 0x6e85da24, 0x5fb0bdc5, 0x652cfc29,
    0x3a0ae1ab, 0x2837e0f3, 0x6387b70e, 0x13176012, 0x4362c2bb, 0x66d8f4b1, 0x37fce834, 0x2c9cd386, 0x21144296,
    0x627268a8, 0x650df537, 0x2805d579, 0x3b21ebbd, 0x7357ed34, 0x3f58b583, 0x7150ddca, 0x7362225e, 0x620a6070,
    0x2c5ef529, 0x7b522466, 0x768b78c0, 0x4b54e51e, 0x75fa07e5, 0x06a35fc6, 0x30b71024, 0x1c8626e1, 0x296ad578,
    0x28d7be2e, 0x1490a05a, 0x7cee43bd, 0x698b56e3, 0x09dc0126, 0x4ed6df6e, 0x02c1bfc7, 0x2a59ad53, 0x29c0e434,
    0x7d6c5278, 0x507940a7, 0x5ef6ba93, 0x68b6af1e, 0x46537276, 0x611bc766, 0x155c587d, 0x301ba847, 0x2cc9dda7,
    0x0a438e2c, 0x0a69d514, 0x744c72d3, 0x4f326b9b, 0x7ef34286, 0x4a0ef8a7, 0x6ae06ebe, 0x669c5372, 0x12402dcb,
    0x5feae99d, 0x76c7f4a7, 0x6abdb79c, 0x0dfaa038, 0x20e2282c, 0x730ed48b, 0x069dac2f, 0x168ecf3e, 0x2610e61f,
    0x2c512c8e, 0x15fb8c06, 0x5e62bc76, 0x69555135, 0x0adb864c, 0x4268f914, 0x349ab3aa, 0x20edfdb2, 0x51727981,
    0x37b4b3d8, 0x5dd17522, 0x6b2cbfe4, 0x5c47cf9f, 0x30fa1ccd, 0x23dedb56, 0x13d1f50a, 0x64eddee7, 0x0820b0f7,
    0x46e07308, 0x1e2d1dfd, 0x17b06c32, 0x250036d8, 0x284dbf34, 0x68292ee0, 0x362ec87c, 0x087cb1eb, 0x76b46720,
    0x104130db, 0x71966387, 0x482dc43f, 0x2388ef25, 0x524144e1, 0x44bd834e, 0x448e7da3, 0x3fa6eaf9, 0x3cda215c,
    0x3a500cf3, 0x395cb432, 0x5195129f, 0x43945f87, 0x51862ca4, 0x56ea8ff1, 0x201034dc, 0x4d328ff5, 0x7d73a909,
    0x6234d379, 0x64cfbf9c, 0x36f6589a, 0x0a2ce98a, 0x5fe4d971, 0x03bc15c5, 0x44021d33, 0x16c1932b, 0x37503614,
    0x1acaf69d, 0x3f03b779, 0x49e61a03, 0x1f52d7ea, 0x1c6ddd5c, 0x062218ce, 0x07e7a11a, 0x1905757a, 0x7ce00a53,
    0x49f44f29, 0x4bcc70b5, 0x39feea55, 0x5242cee8, 0x3ce56b85, 0x00b81672, 0x46beeccc, 0x3ca0ad56, 0x2396cee8,
    0x78547f40, 0x6b08089b, 0x66a56751, 0x781e7e46, 0x1e2cf856, 0x3bc13591, 0x494a4202, 0x520494d7, 0x2d87459a,
    0x757555b6, 0x42284cc1, 0x1f478507, 0x75c95dff, 0x35ff8dd7, 0x4e4757ed, 0x2e11f88c, 0x5e1b5048, 0x420e6699,
    0x226b0695, 0x4d1679b4, 0x5a22646f, 0x161d1131, 0x125c68d9, 0x1313e32e, 0x4aa85724, 0x21dc7ec1, 0x4ffa29fe,
    0x72968382, 0x1ca8eef3, 0x3f3b1c28, 0x39c2fb6c, 0x6d76493f, 0x7a22a62e, 0x789b1c2a, 0x16e0cb53, 0x7deceeeb,
    0x0dc7e1c6, 0x5c75bf3d, 0x52218333, 0x106de4d6, 0x7dc64422, 0x65590ff4, 0x2c02ec30, 0x64a9ac67, 0x59cab2e9,
    0x4a21d2f3, 0x0f616e57, 0x23b54ee8, 0x02730aaa, 0x2f3c634d, 0x7117fc6c, 0x01ac6f05, 0x5a9ed20c, 0x158c4e2a,
    0x42b699f0, 0x0c7c14b3, 0x02bd9641, 0x15ad56fc, 0x1c722f60, 0x7da1af91, 0x23e0dbcb, 0x0e93e12b, 0x64b2791d,
    0x440d2476, 0x588ea8dd, 0x4665a658, 0x7446c418, 0x1877a774, 0x5626407e, 0x7f63bd46, 0x32d2dbd8, 0x3c790f4a,
    0x772b7239, 0x6f8b2826, 0x677ff609, 0x0dc82c11, 0x23ffe354, 0x2eac53a6, 0x16139e09, 0x0afd0dbc, 0x2a4d4237,
    0x56a368c7, 0x234325e4, 0x2dce9187, 0x32e8ea7e,
};

// Limits and masks for one average. Lengths and the centre count from the start of a piece, not of
// the file.
struct TParameters
{
    std::size_t minimum;
    std::size_t maximum;
    std::size_t centre;
    std::uint32_t strictMask;
    std::uint32_t looseMask;
};

// The entry points that take an average call this first, so a bad one throws before a buffer is
// allocated. The four checks together accept 512 to 134217729: 256 would give a maximum of only
// 512, and 134217730 halves to more than MINIMUM_MAX.
TParameters parametersFor(unsigned long average)
{
    if (average < AVERAGE_MIN) {
        throw std::invalid_argument("average < AVERAGE_MIN");
    }
    if (average > AVERAGE_MAX) {
        throw std::invalid_argument("average > AVERAGE_MAX");
    }
    TParameters parameters{};
    parameters.minimum = average / 2;
    parameters.maximum = 2 * static_cast<std::size_t>(average);
    if (parameters.minimum > MINIMUM_MAX) {
        throw std::invalid_argument("minimum > MINIMUM_MAX");
    }
    if (parameters.maximum < MAXIMUM_MIN) {
        throw std::invalid_argument("maximum < MAXIMUM_MIN");
    }
    // For 8388608, which is 2^23, bits is 23, so the strict mask covers 24 low bits and the loose
    // one 22. With evenly spread hashes the loose test passes about once in 4194304 bytes.
    const auto bits = static_cast<unsigned>(std::lround(std::log2(static_cast<double>(average))));
    parameters.strictMask = static_cast<std::uint32_t>((std::uint64_t{1} << (bits + 1)) - 1);
    parameters.looseMask = static_cast<std::uint32_t>((std::uint64_t{1} << (bits - 1)) - 1);
    // For 8388608 the minimum is 4194304, belowCentre is 6291456 and the centre 2097152. The
    // comparison comes before the subtraction because unsigned values would wrap around.
    const std::size_t belowCentre = parameters.minimum + (parameters.minimum + 1) / 2;
    parameters.centre = average > belowCentre ? average - belowCentre : 0;
    return parameters;
}

// Length of the next piece of the n unprocessed bytes at `data`.
std::size_t cutPoint(const TParameters& parameters, const unsigned char* data, std::size_t n)
{
    // A rest this short is the last piece as it stands, and none of it is hashed. cutFile passes
    // fewer than `maximum` bytes only at the end of the file.
    if (n <= parameters.minimum) {
        return n;
    }
    const std::size_t limit = std::min(n, parameters.maximum);
    // The outer max keeps this from falling below the first tested position: with a centre of
    // 2097152 and a minimum of 4194304 it is 4194304.
    const std::size_t strictEnd = std::max(parameters.minimum, std::min(parameters.centre, limit));
    std::uint32_t hash = 0;
    // Bytes before the minimum never enter the hash. With a minimum of 256 the first tested byte
    // has index 256, so a cut found by the hash gives at least 257 bytes.
    std::size_t position = parameters.minimum;
    for (; position < strictEnd; ++position) {
        hash = (hash >> 1) + GEAR[data[position]];
        if ((hash & parameters.strictMask) == 0) {
            return position + 1;
        }
    }
    const std::uint32_t looseMask = parameters.looseMask;
    for (; position < limit; ++position) {
        // The shift halves what earlier bytes added, so recent bytes govern the hash. This lets
        // cuts line up again some way after a change in the data.
        hash = (hash >> 1) + GEAR[data[position]];
        if ((hash & looseMask) == 0) {
            return position + 1;
        }
    }
    // No test passed, so the piece ends at the maximum or at the end of the data, whichever comes
    // first.
    return limit;
}

// Memory from calloc must go back through free; the default deleter of unique_ptr would use
// delete.
struct TFreeDeleter
{
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};
using TBuffer = std::unique_ptr<unsigned char, TFreeDeleter>;

// calloc: large blocks come zero-filled from the kernel without touching every page up front.
TBuffer allocateBuffer(std::size_t size)
{
    TBuffer buffer(static_cast<unsigned char*>(std::calloc(size, 1)));
    if (!buffer) {
        throw std::bad_alloc();
    }
    return buffer;
}

// The size is nonzero only while the buffer holds that many bytes. While inUse is set, a callback
// may hold pointers into the buffer, so it must be neither replaced nor freed.
struct TThreadBuffer
{
    TBuffer buffer;
    std::size_t size = 0;
    bool inUse = false;
};

thread_local TThreadBuffer threadBuffer;

// Reads land at offset `maximum`, and the space before it takes the unprocessed rest, so that a
// piece lies in one stretch across two reads. bufferSize must exceed the maximum, or nothing would
// be left for reading; both ways of sizing the buffer ensure this.
void cutFile(const TParameters& parameters, const std::string& path,
             const std::function<void(unsigned char*, unsigned long)>& onChunk, unsigned char* buffer,
             std::size_t bufferSize)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        return;
    }
    const std::size_t maximum = parameters.maximum;
    const std::size_t readSize = bufferSize - maximum;
    std::size_t start = maximum; // unprocessed bytes lie in [start, end)
    std::size_t end = maximum;
    bool endOfFile = false;
    while (true) {
        // A cut is decided only with at least `maximum` bytes in view or at the end of the file,
        // which makes the pieces independent of the read size.
        while (end - start < maximum && !endOfFile) {
            // The rest is shorter than the maximum here, so it fits in front of the read position.
            // With a maximum of 1024 and 300 bytes left, they move to offsets 724 to 1023 and new
            // data follows at 1024. Source and target may overlap, hence memmove.
            const std::size_t remaining = end - start;
            std::memmove(buffer + maximum - remaining, buffer + start, remaining);
            start = maximum - remaining;
            end = maximum;
            file.read(reinterpret_cast<char*>(buffer + maximum), static_cast<std::streamsize>(readSize));
            const auto got = static_cast<std::size_t>(file.gcount());
            // A short read does not end the loop by itself; the stream then fails the next read,
            // which gets 0 bytes and sets the flag.
            if (got == 0) {
                endOfFile = true;
            }
            end += got;
        }
        if (start == end) {
            return;
        }
        const std::size_t length = cutPoint(parameters, buffer + start, end - start);
        onChunk(buffer + start, static_cast<unsigned long>(length));
        start += length;
    }
}

} // namespace

void splitIntoChunks(unsigned long average, const std::string& path,
                     std::function<void(unsigned char*, unsigned long)> onChunk)
{
    const TParameters parameters = parametersFor(average);
    const std::size_t bufferSize = BUFFER_AVERAGES * static_cast<std::size_t>(average);
    if (threadBuffer.inUse) {
        // Called again from inside a callback: the thread's buffer is busy.
        TBuffer own = allocateBuffer(bufferSize);
        cutFile(parameters, path, onChunk, own.get(), bufferSize);
        return;
    }
    // The old buffer is freed before the new one is allocated, so the two never take up memory
    // together. The size is set last, so a failed allocation leaves an empty but consistent state.
    if (threadBuffer.size != bufferSize) {
        threadBuffer.buffer.reset();
        threadBuffer.size = 0;
        threadBuffer.buffer = allocateBuffer(bufferSize);
        threadBuffer.size = bufferSize;
    }
    // A destructor clears the flag so that this also happens when the callback throws. Otherwise
    // later calls on this thread would keep allocating buffers of their own and the shared one
    // could not be released.
    struct TInUse
    {
        TInUse() { threadBuffer.inUse = true; }
        ~TInUse() { threadBuffer.inUse = false; }
    } inUse;
    cutFile(parameters, path, onChunk, threadBuffer.buffer.get(), bufferSize);
}

// An empty range makes no call, though the average is still checked. Each cut is at least one byte
// long, so the loop ends.
void splitMemoryIntoChunks(unsigned long average, const unsigned char* data, std::size_t size,
                           const std::function<void(const unsigned char*, unsigned long)>& onChunk)
{
    const TParameters parameters = parametersFor(average);
    // A cut looks at no more than `maximum` bytes, which the file variant always has in view.
    for (std::size_t start = 0; start < size;) {
        const std::size_t length = cutPoint(parameters, data + start, size - start);
        onChunk(data + start, static_cast<unsigned long>(length));
        start += length;
    }
}

TChunkBoundaryFinder::TChunkBoundaryFinder(unsigned long average)
{
    const TParameters parameters = parametersFor(average);
    m_minimum = parameters.minimum;
    m_maximum = parameters.maximum;
    // cutPoint limits this by the bytes in view; here the stream's length is unknown, so the
    // maximum takes that place.
    m_strictEnd = std::max(parameters.minimum, std::min(parameters.centre, parameters.maximum));
    m_strictMask = parameters.strictMask;
    m_looseMask = parameters.looseMask;
}

bool TChunkBoundaryFinder::findCut(const unsigned char* data, std::size_t size, std::size_t& consumed)
{
    // Same positions and tests as cutPoint, with the piece's position carried across calls; the end
    // of the stream before the maximum ends the piece there, as it does in cutPoint.
    std::size_t index = 0;
    // Bytes up to the minimum are only counted, not hashed. With a minimum of 256, 200 bytes
    // pending and a block of 100, 56 are skipped and hashing starts at index 56.
    if (m_length < m_minimum) {
        index = std::min(size, m_minimum - m_length);
        m_length += index;
    }
    std::uint32_t hash = m_hash;
    while (index < size && m_length < m_strictEnd) {
        hash = (hash >> 1) + GEAR[data[index++]];
        ++m_length;
        if ((hash & m_strictMask) == 0) {
            consumed = index;
            m_length = 0;
            m_hash = 0;
            return true;
        }
    }
    const std::uint32_t looseMask = m_looseMask;
    // The loop stops at the end of the block or at the piece's maximum, so the length can be added
    // once afterwards. With a maximum of 1024, 1000 bytes pending and a block of 100, it looks at
    // 24 bytes at most.
    const std::size_t end = index + std::min(size - index, m_maximum - m_length);
    const std::size_t start = index;
    while (index < end) {
        hash = (hash >> 1) + GEAR[data[index++]];
        if ((hash & looseMask) == 0) {
            consumed = index;
            m_length = 0;
            m_hash = 0;
            return true;
        }
    }
    m_length += index - start;
    if (m_length == m_maximum) {
        consumed = index;
        m_length = 0;
        m_hash = 0;
        return true;
    }
    // The block is used up here without a cut, so the hash is stored for the next call to continue
    // the same piece.
    m_hash = hash;
    consumed = size;
    return false;
}

void releaseChunkerBuffer()
{
    // Inside a callback this does nothing, because the piece being handed out lies in that buffer.
    if (!threadBuffer.inUse) {
        threadBuffer.buffer.reset();
        threadBuffer.size = 0;
    }
}

namespace detail {

void splitIntoChunksWithReadBlockSize(unsigned long average, const std::string& path,
                                      const std::function<void(unsigned char*, unsigned long)>& onChunk,
                                      std::size_t readBlockSize)
{
    const TParameters parameters = parametersFor(average);
    if (readBlockSize == 0) {
        throw std::invalid_argument("readBlockSize == 0");
    }
    // The maximum is reserved for the carried rest, which leaves cutFile exactly readBlockSize
    // bytes for each read.
    const std::size_t bufferSize = parameters.maximum + readBlockSize;
    TBuffer buffer = allocateBuffer(bufferSize);
    cutFile(parameters, path, onChunk, buffer.get(), bufferSize);
}

} // namespace detail

} // namespace shared
