#pragma once
// SHA-256 (FIPS 180-4): the digest behind the hash names of client files.

#include "Engine/MessageDigest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane3D {

// A running SHA-256 digest fed in pieces of any size.
class CSHA256 {
public:
    static constexpr size_t DigestSize = 32;
    using Digest = std::array<uint8_t, DigestSize>;

    CSHA256();

    void Reset() { m_digest.Reset(); }
    void Update(const void* data, size_t length) { m_digest.Update(data, length); }
    // Pads, returns the digest and starts over, so the object can hash the next input.
    Digest Final();

    static Digest Compute(const void* data, size_t length);
    // The digest as 64 hexadecimal digits.
    static std::string ToHex(const Digest& digest, bool upperCase);

private:
    CMessageDigest m_digest;
};

} // namespace Corvane3D
