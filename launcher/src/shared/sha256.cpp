// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace shared {

namespace {

// Hashes byte sequences through one libcrypto digest context per object. The constructor leaves
// the context initialised, addData feeds it, and result finishes the digest and initialises it
// again for the next message. A libcrypto call that reports failure ends in a std::runtime_error
// naming the step.
[[noreturn]] void throwCryptoError(const char* what)
{
    throw std::runtime_error(std::string("SHA-256: ") + what);
}

// Looked up once: EVP_sha256() is cheap, but the explicit fetch of OpenSSL 3 is not, and
// the fetched object is safe to share between threads.
const EVP_MD* sha256Algorithm()
{
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (algorithm == nullptr) {
        throwCryptoError("algorithm not available");
    }
    return algorithm;
}

} // namespace

TSha256::TSha256()
    : m_pContext(EVP_MD_CTX_new())
{
    if (m_pContext == nullptr) {
        throwCryptoError("could not create context");
    }
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // freed here.
    try {
        reset();
    } catch (...) {
        EVP_MD_CTX_free(m_pContext);
        throw;
    }
}

TSha256::~TSha256()
{
    EVP_MD_CTX_free(m_pContext);
}

void TSha256::addData(const char* data, std::size_t size)
{
    // Returning early means a null pointer with size 0 never reaches libcrypto.
    if (size == 0) {
        return;
    }
    if (EVP_DigestUpdate(m_pContext, data, size) != 1) {
        throwCryptoError("update failed");
    }
}

void TSha256::addData(const QByteArray& data)
{
    addData(data.constData(), static_cast<std::size_t>(data.size()));
}

QByteArray TSha256::result()
{
    QByteArray digest(DIGEST_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_pContext, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1
        || length != static_cast<unsigned int>(DIGEST_SIZE)) {
        throwCryptoError("final failed");
    }
    // A finalised context takes no more data until it is initialised again.
    reset();
    return digest;
}

void TSha256::reset()
{
    if (EVP_DigestInit_ex(m_pContext, sha256Algorithm(), nullptr) != 1) {
        throwCryptoError("init failed");
    }
}

QByteArray sha256(const char* data, std::size_t size)
{
    // One hasher per thread saves allocating a context on each call and needs no lock.
    thread_local TSha256 hasher;
    hasher.addData(data, size);
    return hasher.result();
}

QByteArray sha256(const QByteArray& data)
{
    return sha256(data.constData(), static_cast<std::size_t>(data.size()));
}

} // namespace shared
