/*
 * Wraps an OpenSSL digest context for one algorithm, chosen by a getter that Reset calls each
 * time. The constructor allocates and initialises the context and Update feeds bytes. Final writes
 * the digest and resets, so one object can hash one message after another. A copy carries the
 * partial state along. A failed allocation throws std::bad_alloc and any other library failure
 * throws std::runtime_error.
 */
#include "Engine/MessageDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace Corvane3D {

namespace {

[[noreturn]] void Unavailable()
{
    throw std::runtime_error("the TLS library cannot compute a message digest the server needs");
}

} // namespace

void CMessageDigest::tFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

CMessageDigest::CMessageDigest(Algorithm algorithm) : m_algorithm(algorithm), m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    Reset();
}

CMessageDigest::~CMessageDigest() = default;

CMessageDigest::CMessageDigest(const CMessageDigest& other) : m_algorithm(other.m_algorithm), m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    if (EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1)
        Unavailable();
}

// The copy is built first, so a throw leaves this object as it was.
CMessageDigest& CMessageDigest::operator=(const CMessageDigest& other)
{
    if (this != &other) {
        CMessageDigest copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void CMessageDigest::Reset()
{
    if (EVP_DigestInit_ex(m_context.get(), m_algorithm(), nullptr) != 1)
        Unavailable();
}

void CMessageDigest::Update(const void* data, size_t length)
{
    // A zero length skips the library call, so data may be null in that case.
    if (length > 0 && EVP_DigestUpdate(m_context.get(), data, length) != 1)
        Unavailable();
}

void CMessageDigest::Final(uint8_t* digest, size_t size)
{
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // size must equal the algorithm's digest length exactly, which is 16 for MD5.
    if (EVP_DigestFinal_ex(m_context.get(), full, &length) != 1 || length != size)
        Unavailable();
    std::copy(full, full + length, digest);
    Reset();
}

} // namespace Corvane3D
