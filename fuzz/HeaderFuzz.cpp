// Parses the input as a game header. Checks that a parse logs at most one "name(line): message"
// error, that every define it made is signed and named by identifier characters that fit the
// lexer's token buffer, and that the lexer alone never loops or overruns.

#include "Engine/Context.h"
#include "Engine/Lexer.h"
#include "Engine/Stream.h"
#include "Scripting/DefineHandlers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

struct CountingLog : ILogListener {
    void OnLogLine(int level, const char* text) override
    {
        ++lines;
        if (level != LOG_ERROR || std::strncmp(text, "Fuzz.h(", 7) != 0)
            std::abort();
    }
    int lines = 0;
};

bool IsIdentifier(const std::string& name)
{
    if (name.empty() || name.size() > CLexer::MaxTokenText)
        return false;
    for (char c : name) {
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Context context;
    static CountingLog log;
    static bool ready = false;
    if (!ready) {
        context.SetConsole(nullptr);
        context.AddLogListener(&log);
        GGlobal.m_pContext = &context;
        ready = true;
    }

    // The lexer alone: every call consumes input, so the tokens are at most one per byte.
    CLexer lexer(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        size_t tokens = 0;
        while (lexer.Lex() != TK_END_OF_TEXT) {
            if (++tokens > size || lexer.GetTextLength() > CLexer::MaxTokenText)
                std::abort();
        }
    } catch (const CLexerError&) {
    }

    log.lines = 0;
    CDefineHandlers defines;
    std::vector<uint8_t> copy(data, data + size);
    defines.Process(MakeStrong<CMemoryStream>(copy.data(), copy.size(), true, false), "Fuzz.h");
    if (log.lines > 1)
        std::abort();
    for (const CDefineHandlers::IntDefine& define : defines.GetDefines()) {
        if (!IsIdentifier(define.m_name) || define.m_bUnsigned)
            std::abort();
    }
    return 0;
}
