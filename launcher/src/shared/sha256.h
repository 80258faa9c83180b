// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;

namespace shared {

// The project's one SHA-256 helper. It hashes through libcrypto, which uses the processor's
// SHA extensions where present; use it for every SHA-256 in the project instead of
// QCryptographicHash.
//
// Contract:
// - A fresh or reset object hashes the empty message; addData appends bytes (any size, also 0).
// - result() returns the raw 32-byte digest of everything added since construction or the last
//   reset(), and then resets the object, so it can hash the next message right away.
// - One object must not be used from two threads at once; separate objects are independent.
// - Failures of libcrypto (out of memory) throw std::runtime_error.
class TSha256
{
public:
    static constexpr int DIGEST_SIZE = 32;

    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void addData(const char* data, std::size_t size);
    void addData(const QByteArray& data);
    // Raw 32-byte digest; the object is reset afterwards.
    QByteArray result();
    // Forgets everything added so far.
    void reset();

private:
    evp_md_ctx_st* m_pContext;
};

// Raw 32-byte SHA-256 digest of the bytes.
QByteArray sha256(const QByteArray& data);
QByteArray sha256(const char* data, std::size_t size);

} // namespace shared
