#pragma once
// A message digest in progress, computed by the TLS library; the engine's digest classes wrap it.

#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_md_st;
struct evp_md_ctx_st;

namespace Corvane3D {

class CMessageDigest {
public:
    // The algorithm, as the TLS library names it (EVP_md5, EVP_sha256, ...).
    using Algorithm = const evp_md_st* (*)();

    // Throws std::runtime_error when the library cannot provide the algorithm: a digest that
    // silently came out wrong would refuse every client instead.
    explicit CMessageDigest(Algorithm algorithm);
    ~CMessageDigest();
    CMessageDigest(const CMessageDigest& other);
    CMessageDigest& operator=(const CMessageDigest& other);
    CMessageDigest(CMessageDigest&&) noexcept = default;
    CMessageDigest& operator=(CMessageDigest&&) noexcept = default;

    // Starts over with no input.
    void Reset();
    void Update(const void* data, size_t length);
    // Writes the digest of everything added since the last reset (`size` bytes, the algorithm's
    // digest size) and starts over.
    void Final(uint8_t* digest, size_t size);

private:
    struct tFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    Algorithm m_algorithm;
    std::unique_ptr<evp_md_ctx_st, tFree> m_context;
};

} // namespace Corvane3D
