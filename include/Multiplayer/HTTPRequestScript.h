#pragma once
// A request made by a script: the body goes to one script function piece by piece, the end of the
// transfer to another.

#include "Engine/CorvaneNative.h"
#include "Multiplayer/HTTPMgr.h"

namespace Corvane3D {

class CHTTPRequestScript : public CHTTPRequest {
public:
    CHTTPRequestScript(CResource* resource, CFunction* writeFunction, CFunction* completionFunction);

    // Calls the write function with the piece as a bytes value. A number it returns is the count
    // taken; anything else (or a failed call) takes the whole piece.
    size_t Write(const void* data, size_t length) override;
    // Calls the completion function with the result and status as two integers.
    void OnCompleted(int result, long responseCode) override;

private:
    Strong<CFunction> m_pWriteFunction;
    Strong<CFunction> m_pCompletionFunction;
};

} // namespace Corvane3D
