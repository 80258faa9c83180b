// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace shared {

// Content-defined chunker (FastCDC-style gear hash).
//
// splitIntoChunks reads the file at `path` (8-bit path, UTF-8) and calls `onChunk` once per piece,
// in file order, with the piece's first byte and its length. The bytes lie in the chunker's buffer
// and are valid only during the call. A file that cannot be opened or is empty yields no call.
//
// Parameters derived from `average`: minimum = average / 2, maximum = 2 * average,
// bits = round(log2(average)), strict mask = 2^(bits+1) - 1, loose mask = 2^(bits-1) - 1,
// centre = max(0, average - (minimum + ceil(minimum / 2))).
// A piece is at least `minimum` bytes (only the last piece of a file may be shorter) and at most
// `maximum`. From `minimum` on, each byte b updates hash = (hash >> 1) + gear[b] (32-bit, starting
// at 0 for every piece); below `centre` a piece ends after the byte where hash & strict mask is 0,
// from there on where hash & loose mask is 0, and at `maximum` at the latest.
//
// Guarantees: a cut depends only on the piece's own bytes, so equal content gives equal pieces
// wherever it sits, and the pieces never depend on how the file happens to be read. The gear table,
// masks and parameters are fixed: the installation's local scan reuses local data only where these
// pieces coincide with the chunks a publisher cut (average 8388608).
//
// Argument checks, before anything is read, each throwing std::invalid_argument:
// average < 256 "average < AVERAGE_MIN"; average > 268435456 "average > AVERAGE_MAX";
// minimum > 67108864 "minimum > MINIMUM_MAX"; maximum < 1024 "maximum < MAXIMUM_MIN".
//
// Memory: one buffer of 18 * average bytes (144 MiB for 8388608), kept per thread and reused by
// later calls on that thread with the same average; releaseChunkerBuffer() gives it back. Nested
// calls from inside the callback get a buffer of their own. An exception thrown by the callback
// leaves the function; the file is closed.
void splitIntoChunks(unsigned long average, const std::string& path,
                     std::function<void(unsigned char*, unsigned long)> onChunk);

// Cuts bytes already in memory (for example a mapped file) and calls `onChunk` once per piece, in
// order: exactly the pieces splitIntoChunks gives for a file holding these bytes. Same argument
// checks. No buffer, no copy; the callback sees pointers into `data`.
void splitMemoryIntoChunks(unsigned long average, const unsigned char* data, std::size_t size,
                           const std::function<void(const unsigned char*, unsigned long)>& onChunk);

// Finds the same cuts in a stream handed over in blocks of any size, with no buffer of its own:
// for data that is read anyway (hashing a file while cutting it). Construction makes the same
// argument checks as splitIntoChunks.
class TChunkBoundaryFinder
{
public:
    explicit TChunkBoundaryFinder(unsigned long average);

    // Looks at the next `size` bytes of the stream. Returns true when the current piece ends within
    // them: `consumed` is then the number of its bytes at the start of `data`, and the next byte
    // starts a new piece. Returns false when all `size` bytes belong to the current piece
    // (`consumed` = size). Call again with the rest until it returns false.
    bool findCut(const unsigned char* data, std::size_t size, std::size_t& consumed);

    // Bytes of the current, unfinished piece; at the end of the stream they form the last piece.
    std::size_t pendingLength() const { return m_length; }

private:
    std::size_t m_minimum;
    std::size_t m_maximum;
    std::size_t m_strictEnd;
    std::uint32_t m_strictMask;
    std::uint32_t m_looseMask;
    std::size_t m_length = 0;
    std::uint32_t m_hash = 0;
};

// Frees the calling thread's reused chunker buffer.
void releaseChunkerBuffer();

namespace detail {
// splitIntoChunks with reads of `readBlockSize` bytes (at least 1) instead of 16 * average, and a
// private buffer: only for showing that the pieces do not depend on the read size.
void splitIntoChunksWithReadBlockSize(unsigned long average, const std::string& path,
                                      const std::function<void(unsigned char*, unsigned long)>& onChunk,
                                      std::size_t readBlockSize);
} // namespace detail

} // namespace shared
