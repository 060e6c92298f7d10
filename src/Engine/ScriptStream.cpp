/*
 * Wraps a stream handed to scripts; Close releases the lazily made line reader and then the
 * stream, and destroying one still open closes it and logs an error.
 */
#include "Engine/ScriptStream.h"

#include "Engine/Context.h"

namespace Corvane3D {

void CScriptStream::Close()
{
    // The reader holds the stream too: it goes first.
    m_pLineReader.reset();
    Value() = nullptr;
}

CTextReader* CScriptStream::GetLineReader()
{
    if (IsClosed())
        return nullptr;
    // Made on first use and kept, so every later call gets the same reader until Close.
    if (!m_pLineReader)
        m_pLineReader = std::make_unique<CTextReader>(GetStream());
    return m_pLineReader.get();
}

CScriptStream::~CScriptStream()
{
    if (IsClosed())
        return;
    Close();
    if (Context* context = GetContext())
        context->LogError("Script stream closed via garbage collection!");
}

} // namespace Corvane3D
