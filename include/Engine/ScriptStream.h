#pragma once
// The script objects over byte streams: "Stream" hands a stream to scripts, "TextReader" reads
// text from one. Closing either releases what it holds; the object itself stays valid for scripts
// that still hold it.

#include "Engine/ObjectValue.h"
#include "Engine/Stream.h"
#include "Engine/TextStream.h"

#include <memory>

namespace Corvane3D {

class CScriptStream : public CObjectValue<Strong<Stream>> {
public:
    explicit CScriptStream(Stream* stream) : CObjectValue<Strong<Stream>>(Strong<Stream>(stream)) {}

    // Null once closed.
    Stream* GetStream() const { return Value().Get(); }
    bool IsClosed() const { return !Value(); }
    // Releases the line reader and the stream.
    virtual void Close();
    // The reader of the (obsolete) line-by-line access, made on first use and kept until the
    // stream is closed; null once closed.
    CTextReader* GetLineReader();

protected:
    // A stream still open here was dropped by its script without "close": that is logged.
    ~CScriptStream() override;

private:
    std::unique_ptr<CTextReader> m_pLineReader;
};

// The object of the class "TextReader": a reader that holds its own reference to its stream, so
// closing the "Stream" object it was made from does not affect it. Null once closed.
using CScriptTextReader = CObjectValue<std::unique_ptr<CTextReader>>;

} // namespace Corvane3D
