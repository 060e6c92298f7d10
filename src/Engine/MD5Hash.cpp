// The block function alone is only offered by the TLS library's older interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Engine/MD5Hash.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

namespace Corvane3D {

// The digest member gets the library's MD5 getter, which CMessageDigest calls at each reset to
// restart the algorithm.
CMD5Hash::CMD5Hash() : m_digest(EVP_md5) {}

// The digest member throws unless the library's length equals the array's size, and resets
// afterwards, so the same object can hash a next message.
CMD5Hash::Digest CMD5Hash::Final()
{
    Digest digest;
    m_digest.Final(digest.data(), digest.size());
    return digest;
}

// One MD5 compression of a single 64-byte block with no padding or length added, each word laid
// out low byte first: 0x04030201 becomes 01 02 03 04.
void CMD5Hash::Transform(uint32_t state[4], const uint32_t block[16])
{
    uint8_t bytes[64];
    for (unsigned i = 0; i < 16; ++i) {
        bytes[4 * i] = uint8_t(block[i]);
        bytes[4 * i + 1] = uint8_t(block[i] >> 8);
        bytes[4 * i + 2] = uint8_t(block[i] >> 16);
        bytes[4 * i + 3] = uint8_t(block[i] >> 24);
    }
    MD5_CTX context{};
    context.A = state[0];
    context.B = state[1];
    context.C = state[2];
    context.D = state[3];
    MD5_Transform(&context, bytes);
    state[0] = context.A;
    state[1] = context.B;
    state[2] = context.C;
    state[3] = context.D;
}

CMD5Hash::Digest CMD5Hash::Compute(const void* data, size_t length)
{
    CMD5Hash hash;
    hash.Update(data, length);
    return hash.Final();
}

} // namespace Corvane3D
