#include "Scripting/DefineHandlers.h"

#include "Scripting/SourceCodeParser.h"

namespace Corvane3D {

namespace {

struct tTypeWord {
    const char* m_word;
    int m_size;
};

// The underlying types an enum may name; 0 marks a prefix that needs a further word.
constexpr tTypeWord g_TypeWords[] = {
    {"signed", 0},   {"unsigned", 0}, {"char", 1},     {"int8_t", 1},   {"uint8_t", 1},  {"Sint8", 1},
    {"Uint8", 1},    {"short", 2},    {"int16_t", 2},  {"uint16_t", 2}, {"Sint16", 2},   {"Uint16", 2},
    {"int", 4},      {"int32_t", 4},  {"uint32_t", 4}, {"Sint32", 4},   {"Uint32", 4},   {"long", 8},
    {"int64_t", 8},  {"uint64_t", 8}, {"Sint64", 8},   {"Uint64", 8},
};

} // namespace

void CDefineHandlers::Process(Stream* stream, const char* displayName)
{
    CSourceCodeParser parser;
    for (const tTypeWord& type : g_TypeWords)
        parser.RegisterType(type.m_word, type.m_size);
    parser.Assemble(stream, displayName, *this);
}

} // namespace Corvane3D
