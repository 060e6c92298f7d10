#pragma once
// bcrypt in its "2a" form: the one-way form in which passwords are kept. The hashing itself is
// the system's crypt library; the shape checks, the salt text and the key length are ours.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Corvane3D {
namespace BCrypt {

constexpr size_t SaltBytes = 16;
// "$2a$", two cost digits, "$" and the salt in 22 characters.
constexpr size_t SaltTextLength = 29;
constexpr size_t SaltCharacters = 22;
// 60 characters and the terminating zero.
constexpr size_t OutputSize = 61;
constexpr unsigned MinimumCost = 4;
constexpr unsigned MaximumCost = 31;
// The key schedule consumes this many key bytes; later ones never count.
constexpr size_t KeyScheduleBytes = 72;

// bcrypt's own base 64, most significant bits first, without padding.
std::string EncodeBase64(const uint8_t* data, size_t length);
// Decodes at most `capacity` bytes and stops at the first character outside the alphabet;
// returns the bytes written.
size_t DecodeBase64(std::string_view text, uint8_t* output, size_t capacity);

// The salt text "$2a$<cost>$<22 characters>" for the given bytes; the cost is printed as two digits.
std::string MakeSalt(unsigned cost, const uint8_t (&salt)[SaltBytes]);

// Writes the bcrypt text of `key` under `salt` (a salt text or a whole bcrypt text) into `output`.
// The salt must read "$2a$", a cost from 4 to 31 in two digits, "$" and at least 22 characters;
// the salt characters after one outside the alphabet count as zero bits. Any other salt, or an
// output smaller than OutputSize, gives ":" instead.
void bcrypt(const char* key, const char* salt, char* output, size_t outputSize);
std::string bcrypt(const char* key, const char* salt);

} // namespace BCrypt
} // namespace Corvane3D
