/*
 * Computes SHA-256 digests through an OpenSSL EVP digest member, fed by Update and finished by
 * Final, with a one-shot Compute and a hex formatter.
 */
#include "Engine/SHA256.h"

#include <openssl/evp.h>

namespace Corvane3D {

CSHA256::CSHA256() : m_digest(EVP_sha256) {}

CSHA256::Digest CSHA256::Final()
{
    Digest digest;
    m_digest.Final(digest.data(), digest.size());
    return digest;
}

CSHA256::Digest CSHA256::Compute(const void* data, size_t length)
{
    CSHA256 hash;
    hash.Update(data, length);
    return hash.Final();
}

std::string CSHA256::ToHex(const Digest& digest, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * DigestSize);
    for (uint8_t byte : digest) {
        // High nibble first: byte 0xA7 gives digits[10] then digits[7], which is "a7" in lower
        // case.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace Corvane3D
