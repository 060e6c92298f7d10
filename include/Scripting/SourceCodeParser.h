#pragma once
// The header parser: reads enum declarations and appends every enumerator to a define list.
// Accepts preprocessor lines, comments and enums (forward declarations, an optional underlying
// type, explicit values naming earlier enumerators); anything else ends the parse with an error
// logged as "name(line): message".

#include "Engine/Lexer.h"

#include <string>
#include <unordered_map>

namespace Corvane3D {

class CDefineHandlers;
class Stream;

class CSourceCodeParser {
public:
    // Enters a type word allowed after an enum's colon; size 0 marks a prefix such as "unsigned"
    // that needs another word after it.
    void RegisterType(const char* word, int size);

    // Parses the rest of the stream and appends its enumerators to `defines`. The first error is
    // logged under `displayName` and ends the parse; what was defined before it stays.
    void Assemble(Stream* stream, const char* displayName, CDefineHandlers& defines);

private:
    void ParseEnums(CLexer& lexer, CDefineHandlers& defines);
    void ScanType(CLexer& lexer, int& token);
    void Expect(CLexer& lexer, int& token, int expected);
    [[noreturn]] void Unexpected(const CLexer& lexer, int token);

    std::unordered_map<std::string, int> m_Types;
};

} // namespace Corvane3D
