#pragma once
// Text from outside the server (a listing service, a remote console) on its way to the console:
// control characters would move the terminal's cursor, recolour it or forge extra log lines.

#include <string>
#include <string_view>

// The text without C0 control characters and DEL; tabs stay.
inline std::string WithoutControlCharacters(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            continue;
        result.push_back(c);
    }
    return result;
}
