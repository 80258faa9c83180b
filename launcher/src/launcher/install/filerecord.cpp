// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/filerecord.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

namespace vessa::launcher {

namespace {

// First line of a record; a record of another format is not read.
const QByteArray RECORD_HEADER = QByteArrayLiteral("didorur-file-record 1");
// A record larger than this is not one the launcher wrote.
constexpr qint64 MAXIMUM_RECORD_SIZE = 256LL << 20;
// Bytes of a content hash.
constexpr int CONTENT_HASH_SIZE = 32;

// The value of a hexadecimal digit, or -1.
constexpr int hexValue(char digit)
{
    return digit >= '0' && digit <= '9'   ? digit - '0'
           : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
           : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                          : -1;
}

// Lookup table filled at compile time, one slot per byte value, so that decoding a hash digit
// costs one array read. Bytes that are no hexadecimal digit hold -1. The index must be an unsigned
// char, since a plain char may be negative.
struct THexTable
{
    signed char values[256] = {};
    constexpr THexTable()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = static_cast<signed char>(hexValue(static_cast<char>(i)));
    }
};
constexpr THexTable HEX_TABLE;

// Decimal digits only (after a '-' for a signed type), within the type's range.
template <typename TNumber>
bool parseDecimal(const char* pBegin, const char* pEnd, TNumber& value)
{
    // For an unsigned type the '-' is not skipped, so the digit check below rejects it.
    const bool negative = std::is_signed<TNumber>::value && pBegin != pEnd && *pBegin == '-';
    if (negative)
        ++pBegin;
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
    // the length too.
    if (pBegin == pEnd || pEnd - pBegin > 20)
        return false;
    using TUnsigned = std::make_unsigned_t<TNumber>;
    // A negative number may reach one further than a positive one: for qint64 the limits are
    // 9223372036854775808 and 9223372036854775807.
    const TUnsigned limit =
        negative ? TUnsigned(std::numeric_limits<TNumber>::max()) + 1 : TUnsigned(std::numeric_limits<TNumber>::max());
    TUnsigned magnitude = 0;
    for (const char* p = pBegin; p != pEnd; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const auto digit = static_cast<TUnsigned>(*p - '0');
        // Tests for overflow before multiplying. With the limit 9223372036854775807 and magnitude
        // 922337203685477580, digit 7 gives (limit - 7) / 10 = 922337203685477580 and passes;
        // digit 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negated as an unsigned number, because the smallest signed value has no positive counterpart
    // and negating it as signed would overflow.
    value = negative ? static_cast<TNumber>(TUnsigned(0) - magnitude) : static_cast<TNumber>(magnitude);
    return true;
}

// One line of a record, without its line break; nothing for a line the launcher did not write.
std::optional<std::pair<QString, TFileRecord::TEntry>> parseLine(const char* pBegin, const char* pEnd)
{
    // Seven fields split by single blanks; the path, last, holds none.
    constexpr int FIELD_COUNT = 7;
    // Both arrays point into the record's own bytes; no field is copied while splitting.
    const char* starts[FIELD_COUNT] = {pBegin};
    const char* ends[FIELD_COUNT] = {};
    int count = 1;
    for (const char* p = pBegin; p != pEnd; ++p) {
        if (*p != ' ')
            continue;
        // A seventh blank would start an eighth field. Checking before the store keeps the index
        // inside the arrays. Two blanks in a row give an empty field, which the checks on the
        // single fields refuse.
        if (count == FIELD_COUNT)
            return std::nullopt;
        ends[count - 1] = p;
        starts[count++] = p + 1;
    }
    if (count != FIELD_COUNT)
        return std::nullopt;
    ends[FIELD_COUNT - 1] = pEnd;

    TFileRecord::TEntry entry;
    TFileIdentity& identity = entry.identity;
    if (!parseDecimal(starts[0], ends[0], identity.size) || !parseDecimal(starts[1], ends[1], identity.modifiedSeconds)
        || !parseDecimal(starts[2], ends[2], identity.modifiedNanoseconds)
        || !parseDecimal(starts[3], ends[3], identity.device) || !parseDecimal(starts[4], ends[4], identity.inode))
        return std::nullopt;
    // The length is checked first, so the loop below can read 64 digits without looking for the
    // field's end.
    if (ends[5] - starts[5] != 2 * CONTENT_HASH_SIZE)
        return std::nullopt;
    entry.contentHash.resize(CONTENT_HASH_SIZE);
    char* pHash = entry.contentHash.data();
    for (int i = 0; i < CONTENT_HASH_SIZE; ++i) {
        const int high = HEX_TABLE.values[static_cast<unsigned char>(starts[5][2 * i])];
        const int low = HEX_TABLE.values[static_cast<unsigned char>(starts[5][2 * i + 1])];
        if (high < 0 || low < 0)
            return std::nullopt;
        // Two digits make one byte: "a3" gives high 10 and low 3, so 10 * 16 + 3 = 163.
        pHash[i] = static_cast<char>((high << 4) | low);
    }
    const char* pPath = starts[6];
    const int pathSize = static_cast<int>(pEnd - pPath);
    // Most paths hold no escape: decoded straight from the record's bytes.
    const QString relativePath =
        std::memchr(pPath, '%', static_cast<std::size_t>(pathSize)) == nullptr
            ? QString::fromUtf8(pPath, pathSize)
            : QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromRawData(pPath, pathSize)));
    if (relativePath.isEmpty())
        return std::nullopt;
    return std::make_pair(relativePath, std::move(entry));
}

// Writes what parseDecimal reads back: digits without padding, after a '-' for negative values.
// The digits come out last first, so they fill the buffer from its end: 305 stores '5', '0', '3'
// from right to left.
template <typename TNumber>
void appendDecimal(QByteArray& bytes, TNumber value)
{
    using TUnsigned = std::make_unsigned_t<TNumber>;
    // Room for 20 digits and a sign.
    char digits[24];
    char* pEnd = digits + sizeof digits;
    char* p = pEnd;
    bool negative = false;
    if constexpr (std::is_signed<TNumber>::value)
        negative = value < 0;
    // Subtracting from zero as unsigned gives the right magnitude even for the smallest signed
    // value.
    TUnsigned magnitude = negative ? TUnsigned(0) - static_cast<TUnsigned>(value) : static_cast<TUnsigned>(value);
    // The body runs at least once, so zero is written as "0" and not as an empty field, which
    // parseDecimal would refuse.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    bytes.append(p, static_cast<int>(pEnd - p));
}

void appendHex(QByteArray& bytes, const QByteArray& data)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    const int start = bytes.size();
    bytes.resize(start + 2 * data.size());
    char* pOut = bytes.data() + start;
    // The casts matter for bytes from 0x80 up: as a signed char they would be negative and index
    // before the table.
    for (const char byte : data) {
        *pOut++ = DIGITS[static_cast<unsigned char>(byte) >> 4];
        *pOut++ = DIGITS[static_cast<unsigned char>(byte) & 0xF];
    }
}

// The path percent-encoded as QByteArray::toPercentEncoding("/") does; a path of unreserved
// ASCII characters and slashes, the common case, is copied as it stands.
void appendPath(QByteArray& bytes, const QString& path)
{
    // The ranges are spelled out because QChar's own letter test also accepts letters beyond
    // ASCII. '%' is not among them, so a literal one becomes "%25" and parseLine can take any '%'
    // for an escape.
    const bool plain = std::all_of(path.cbegin(), path.cend(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
               || u == '_' || u == '~' || u == '/';
    });
    if (!plain) {
        // The slash stays readable: "data/my file" becomes "data/my%20file".
        bytes.append(path.toUtf8().toPercentEncoding("/"));
        return;
    }
    // Each character of a plain path is ASCII and takes one byte, so the final size is known
    // beforehand.
    const int start = bytes.size();
    bytes.resize(start + path.size());
    char* pOut = bytes.data() + start;
    for (const QChar c : path)
        *pOut++ = static_cast<char>(c.unicode());
}

} // namespace

namespace {

// Both the lookup by path and the one by descriptor come through here, so their identities compare
// field by field.
TFileIdentity identityOf(const struct stat& status)
{
    TFileIdentity identity;
    identity.size = static_cast<quint64>(status.st_size);
#if defined(__APPLE__)
    // macOS names the time-stamp member differently.
    identity.modifiedSeconds = status.st_mtimespec.tv_sec;
    identity.modifiedNanoseconds = status.st_mtimespec.tv_nsec;
#else
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
#endif
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
    return identity;
}

} // namespace

TPathStatus pathStatus(const QString& path)
{
    struct stat status
    {};
    TPathStatus result;
    // Any failure of stat, a missing permission included, reads the same as nothing being there.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return result;
    result.folder = S_ISDIR(status.st_mode);
    if (S_ISREG(status.st_mode))
        result.file = identityOf(status);
    return result;
}

// Asks about the open file itself, so a rename or replacement at its path in the meantime does not
// change the answer.
std::optional<TFileIdentity> openFileIdentity(int descriptor)
{
    struct stat status
    {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return identityOf(status);
}

std::optional<TFileIdentity> fileIdentity(const QString& path)
{
    return pathStatus(path).file;
}

QString TFileRecord::fileName(const TLauncherFilesystemHelper& helper)
{
    const QString marker = helper.launcherSettings()->installedPackageMarker();
    return marker.isEmpty() ? QString() : marker + QStringLiteral(".files");
}

QString TFileRecord::path(const TLauncherFilesystemHelper& helper, const QDir& directory)
{
    // An empty name stays an empty path, which read() answers with an empty record and
    // writeSerialised() with doing nothing.
    const QString name = fileName(helper);
    return name.isEmpty() ? QString() : helper.getFullPath(directory, name);
}

TFileRecord TFileRecord::read(const QString& path)
{
    TFileRecord record;
    if (path.isEmpty())
        return record;
    QFile file(path);
    // The size is checked before readAll(), so an oversized file is never loaded, and the casts to
    // int below cannot overflow.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAXIMUM_RECORD_SIZE)
        return record;
    const QByteArray bytes = file.readAll();
    const char* pCursor = bytes.constData();
    const char* const pEnd = pCursor + bytes.size();
    const char* pLineEnd = static_cast<const char*>(std::memchr(pCursor, '\n', bytes.size()));
    if (pLineEnd == nullptr)
        pLineEnd = pEnd;
    // The whole first line must match. An empty file fails here too.
    if (QByteArray::fromRawData(pCursor, static_cast<int>(pLineEnd - pCursor)) != RECORD_HEADER)
        return record;
    // Counts the header's line break as well, so it may reserve one entry too many, which does no
    // harm.
    record.m_entries.reserve(static_cast<int>(std::count(pLineEnd, pEnd, '\n')));
    // pLineEnd stands on a line break or at pEnd. Stepping over a line break reaches pEnd at the
    // furthest, where the search covers zero bytes and the loop ends.
    while (pLineEnd != pEnd) {
        pCursor = pLineEnd + 1;
        pLineEnd = static_cast<const char*>(std::memchr(pCursor, '\n', static_cast<std::size_t>(pEnd - pCursor)));
        if (pLineEnd == nullptr)
            pLineEnd = pEnd;
        // Skips blank lines, among them the empty rest after the last line break.
        if (pLineEnd == pCursor)
            continue;
        // size seconds nanoseconds device inode hash path
        std::optional<std::pair<QString, TEntry>> entry = parseLine(pCursor, pLineEnd);
        // One bad line voids the whole record: the entries read so far are dropped as well.
        if (!entry)
            return TFileRecord();
        // If a path appears twice, the later line wins.
        record.m_entries.insert(entry->first, entry->second);
    }
    return record;
}

// The entries follow the hash table's order, which is not sorted. Equal records can therefore give
// different bytes, and writeSerialised() would then write the file anew.
QByteArray TFileRecord::serialise() const
{
    QByteArray bytes = startSerialising(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        appendEntry(bytes, it.key(), it.value().identity, it.value().contentHash);
    return bytes;
}

QByteArray TFileRecord::startSerialising(int entryCount)
{
    QByteArray bytes;
    // The size per entry is just an estimate; longer entries make the array grow.
    bytes.reserve(RECORD_HEADER.size() + 1 + entryCount * 160);
    bytes.append(RECORD_HEADER).append('\n');
    return bytes;
}

// The order of the fields must match parseLine(). The hash must have 32 bytes: it is not checked
// here, but read() would discard the whole record over an entry with another length.
void TFileRecord::appendEntry(QByteArray& bytes, const QString& relativePath, const TFileIdentity& identity,
                              const QByteArray& contentHash)
{
    appendDecimal(bytes, identity.size);
    bytes.append(' ');
    appendDecimal(bytes, identity.modifiedSeconds);
    bytes.append(' ');
    appendDecimal(bytes, identity.modifiedNanoseconds);
    bytes.append(' ');
    appendDecimal(bytes, identity.device);
    bytes.append(' ');
    appendDecimal(bytes, identity.inode);
    bytes.append(' ');
    appendHex(bytes, contentHash);
    bytes.append(' ');
    // Blanks, line breaks and everything beyond ASCII are escaped: one entry per line.
    appendPath(bytes, relativePath);
    bytes.append('\n');
}

void TFileRecord::write(const TLauncherFilesystemHelper& helper, const QString& path) const
{
    writeSerialised(helper, path, m_entries.isEmpty() ? QByteArray() : serialise());
}

bool TFileRecord::writeSerialised(const TLauncherFilesystemHelper& helper, const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    // The header and its line break alone, as startSerialising() leaves them, mean a record
    // without entries.
    if (bytes.isEmpty() || bytes.size() <= RECORD_HEADER.size() + 1) {
        helper.removeFileOrDirectory(path);
    } else {
        // A record that holds these bytes already is durable as it is.
        QFile existing(path);
        // Comparing the sizes first spares reading a file that cannot match.
        if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes)
            return false;
        existing.close();
        helper.writeBinaryFileWithPath(path, bytes);
        // The content is synced before the folder, so the entry made durable below names a file
        // whose bytes are on the disk.
        helper.syncFile(path);
    }
    // The entry that names the new record (or none): otherwise a power loss could bring back
    // the old one, with entries for files edited since.
    helper.syncFolder(QFileInfo(path).absolutePath());
    return true;
}

std::optional<QByteArray> TFileRecord::unchangedContent(const QString& relativePath, const QString& fullPath) const
{
    // Spares the stat for a file without an entry.
    if (!m_entries.contains(relativePath))
        return std::nullopt;
    return unchangedContent(relativePath, fileIdentity(fullPath));
}

std::optional<QByteArray> TFileRecord::unchangedContent(const QString& relativePath,
                                                        const std::optional<TFileIdentity>& identity) const
{
    // All five identity fields must match: a file of the same size whose time differs by one
    // nanosecond counts as changed. No value means the content is unknown, and the caller has to
    // establish it another way.
    const auto found = m_entries.constFind(relativePath);
    if (found == m_entries.constEnd() || !identity || *identity != found.value().identity)
        return std::nullopt;
    return found.value().contentHash;
}

void TFileRecord::insert(const QString& relativePath, const TFileIdentity& identity, const QByteArray& contentHash)
{
    // Replaces an earlier entry for the same path.
    m_entries.insert(relativePath, TEntry{identity, contentHash});
}

bool TFileRecord::remove(const QString& relativePath)
{
    return m_entries.remove(relativePath) > 0;
}

} // namespace vessa::launcher
