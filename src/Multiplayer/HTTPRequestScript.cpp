#include "Multiplayer/HTTPRequestScript.h"

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

namespace Corvane3D {

CHTTPRequestScript::CHTTPRequestScript(CResource* resource, CFunction* writeFunction, CFunction* completionFunction)
    : CHTTPRequest(resource), m_pWriteFunction(writeFunction), m_pCompletionFunction(completionFunction)
{
}

size_t CHTTPRequestScript::Write(const void* data, size_t length)
{
    // Held for the call: the function may stop its resource and so cancel this request.
    Strong<CFunction> function = m_pWriteFunction;
    if (!function)
        return length;
    CArgumentArray arguments(1);
    arguments.AddBytes(data, length);
    auto results = MakeStrong<CReturnValue>();
    {
        CResourceCallScope scope(GetManager() ? GetManager()->GetCallObserver() : nullptr, GetResource());
        function->Call(arguments, results);
    }
    const CArgument* first = results->GetAt(0);
    if (!first || !first->IsNumber())
        return length;
    // Compared as a number: a count that is negative, fractional or too large for the piece is
    // a count other than its length, and so ends the transfer.
    double taken = 0.0;
    first->ToNumber(taken);
    return taken == double(length) ? length : length + 1;
}

void CHTTPRequestScript::OnCompleted(int result, long responseCode)
{
    Strong<CFunction> function = m_pCompletionFunction;
    if (!function)
        return;
    CArgumentArray arguments(2);
    arguments.AddNumber(int32_t(result));
    arguments.AddNumber(int32_t(responseCode));
    CResourceCallScope scope(GetManager() ? GetManager()->GetCallObserver() : nullptr, GetResource());
    function->Call(arguments, nullptr);
}

namespace {

// httpGet(url, postData, writeFunction, completionFunction): true when the request started;
// false when every slot is taken (neither function is ever called then).
bool FunctionHttpGet(CNativeState& state, PrivateData<CHTTPMgr> manager, std::string_view url,
                     std::string_view postData, CFunction* writeFunction, CFunction* completionFunction)
{
    // libcurl reads the address up to its first NUL: a script's text must not name a different one.
    if (url.find('\0') != std::string_view::npos) {
        state.Error("URL contains a NUL character");
        return false;
    }
    auto request = MakeStrong<CHTTPRequestScript>(state.GetResource(), writeFunction, completionFunction);
    return manager->Download(url, postData, std::move(request));
}

} // namespace

void CHTTPMgr::RegisterFunctions(CScripting* scripting)
{
    scripting->GetGlobal()->RegisterFunction("httpGet", "sscc", BindNative<FunctionHttpGet>, this);
}

} // namespace Corvane3D
