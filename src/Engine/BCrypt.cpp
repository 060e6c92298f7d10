#include "Engine/BCrypt.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Corvane3D {
namespace BCrypt {

namespace {

constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kOutputLength = OutputSize - 1;

int AlphabetValue(char c)
{
    if (c == '.')
        return 0;
    if (c == '/')
        return 1;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 2;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 28;
    if (c >= '0' && c <= '9')
        return c - '0' + 54;
    return -1;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "$2a$", a two-digit cost from 4 to 31, "$" and at least 22 more characters. Never reads past
// the text's terminator. Returns the position of the salt characters.
const char* ParseSalt(const char* salt, unsigned& cost)
{
    if (salt == nullptr || std::strncmp(salt, "$2a$", 4) != 0)
        return nullptr;
    if (!IsDigit(salt[4]) || !IsDigit(salt[5]) || salt[6] != '$')
        return nullptr;
    cost = unsigned(salt[4] - '0') * 10 + unsigned(salt[5] - '0');
    if (cost < MinimumCost || cost > MaximumCost)
        return nullptr;
    if (strnlen(salt + 7, SaltCharacters) < SaltCharacters)
        return nullptr;
    return salt + 7;
}

void WriteFailure(char* output, size_t outputSize)
{
    if (output == nullptr || outputSize == 0)
        return;
    if (outputSize >= 2) {
        output[0] = ':';
        output[1] = '\0';
    } else {
        output[0] = '\0';
    }
}

} // namespace

std::string EncodeBase64(const uint8_t* data, size_t length)
{
    std::string text;
    text.reserve((length * 4 + 2) / 3);
    uint32_t bits = 0;
    unsigned count = 0;
    for (size_t i = 0; i < length; ++i) {
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            text.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0)
        text.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    return text;
}

size_t DecodeBase64(std::string_view text, uint8_t* output, size_t capacity)
{
    uint32_t bits = 0;
    unsigned count = 0;
    size_t written = 0;
    for (char c : text) {
        if (written == capacity)
            break;
        const int value = AlphabetValue(c);
        if (value < 0)
            break;
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            output[written++] = uint8_t(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    return written;
}

std::string MakeSalt(unsigned cost, const uint8_t (&salt)[SaltBytes])
{
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "$2a$%2.2u$", cost);
    return prefix + EncodeBase64(salt, SaltBytes);
}

void bcrypt(const char* key, const char* salt, char* output, size_t outputSize)
{
    unsigned cost = 0;
    const char* characters = ParseSalt(salt, cost);
    if (output == nullptr || outputSize < OutputSize || characters == nullptr) {
        WriteFailure(output, outputSize);
        return;
    }

    // The salt is decoded and written out again, so the crypt library always sees 22 characters of
    // the alphabet: characters after a bad one count as zero bits instead of failing the hash, and
    // the unused low bits of the last character are dropped.
    uint8_t saltBytes[SaltBytes] = {};
    DecodeBase64(std::string_view(characters, SaltCharacters), saltBytes, SaltBytes);
    const std::string setting = MakeSalt(cost, saltBytes);

    // The schedule takes the key (with its terminating zero) cyclically and reads 72 bytes, so from
    // 72 bytes on exactly the first 72 count. Handing over only those keeps every length exact,
    // also beyond the crypt library's own limit on passwords.
    char keyBytes[KeyScheduleBytes + 1] = {};
    if (key != nullptr)
        std::memcpy(keyBytes, key, strnlen(key, KeyScheduleBytes));

    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_rn(keyBytes, setting.c_str(), data.get(), sizeof(crypt_data));
    if (result != nullptr && result[0] != '*' && std::strlen(result) == kOutputLength)
        std::memcpy(output, result, kOutputLength + 1);
    else
        WriteFailure(output, outputSize);

    // The derived state would let anyone holding this memory skip the expensive setup.
    explicit_bzero(data.get(), sizeof(crypt_data));
    explicit_bzero(keyBytes, sizeof keyBytes);
    explicit_bzero(saltBytes, sizeof saltBytes);
}

std::string bcrypt(const char* key, const char* salt)
{
    char output[OutputSize];
    bcrypt(key, salt, output, sizeof output);
    return output;
}

} // namespace BCrypt
} // namespace Corvane3D
