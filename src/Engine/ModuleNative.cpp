// Native calls into modules: the module-facing view of one call, and the call itself.

#include "Engine/ModuleInterfaces.h"

#include "Engine/Mathematics/Matrix.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ScriptStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Corvane3D {

// Runs a module callback for one native call through a fresh view of the state and returns the
// callback's answer. A null callback records a "Cannot call" error with the name and returns the
// result of Error.
bool CallModuleNative(ModuleNativeFunction callback, const char* name, CNativeState* state, int argumentCount,
                      void* privateData)
{
    if (!callback)
        return state->Error("Cannot call %s", name ? name : "");
    // The view starts with the one reference released below; a module that keeps the view must add
    // its own reference, and it then holds only the detached view.
    auto* view = new Interfaces::CNativeStateImpl(state);
    const bool succeeded = callback(view, argumentCount, privateData);
    // A module that kept the view finds the call over.
    view->Detach();
    view->Release();
    return succeeded;
}

namespace Interfaces {

namespace {

// Hands an engine object's wrapper out through `out` (null for no object).
void HandOutObject(CBaseObject* object, IBaseObject** out)
{
    *out = object ? CBaseObjectImpl::Get(object) : nullptr;
}

} // namespace

// Answers only the native-state interface id.
tResult CNativeStateImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_INativeState, id, out);
}

// Formats into a 4096-byte buffer, which cuts longer text, then passes the result through "%s" so
// that a % in it is not read again. A null format counts as empty, and a detached view returns
// false.
bool CNativeStateImpl::SetError(const char* format, ...)
{
    if (!m_pState)
        return false;
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    return m_pState->Error("%s", text);
}

// A negative index, a detached view or a missing argument gives a null out and
// RESULT_OUT_OF_RANGE.
tResult CNativeStateImpl::GetArgument(int32_t index, IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    CArgument* argument = m_pState && index >= 0 ? m_pState->GetArgument(size_t(index)) : nullptr;
    if (!argument) {
        *out = nullptr;
        return RESULT_OUT_OF_RANGE;
    }
    *out = CArgumentImpl::Get(argument);
    return RESULT_OK;
}

// Shared by the six numeric checkers; the CheckNumber overload for T does the conversion. A
// detached view, a null out or a negative index returns false without recording an error.
template <typename T>
bool CNativeStateImpl::CheckNumberOut(int32_t index, T* out)
{
    if (!m_pState || !out || index < 0)
        return false;
    return m_pState->CheckNumber(size_t(index), *out);
}

bool CNativeStateImpl::CheckBoolean(int32_t index, bool* out)
{
    if (!m_pState || !out || index < 0)
        return false;
    return m_pState->CheckBoolean(size_t(index), *out);
}

bool CNativeStateImpl::CheckInt32(int32_t index, int32_t* out)
{
    return CheckNumberOut(index, out);
}
bool CNativeStateImpl::CheckUInt32(int32_t index, uint32_t* out)
{
    return CheckNumberOut(index, out);
}
bool CNativeStateImpl::CheckInt64(int32_t index, int64_t* out)
{
    return CheckNumberOut(index, out);
}
bool CNativeStateImpl::CheckUInt64(int32_t index, uint64_t* out)
{
    return CheckNumberOut(index, out);
}
bool CNativeStateImpl::CheckSingle(int32_t index, float* out)
{
    return CheckNumberOut(index, out);
}
bool CNativeStateImpl::CheckDouble(int32_t index, double* out)
{
    return CheckNumberOut(index, out);
}

// Returns null on failure; length is passed on unchanged to the state's check.
const char* CNativeStateImpl::CheckString(int32_t index, size_t* length)
{
    if (!m_pState || index < 0)
        return nullptr;
    const char* text = nullptr;
    if (!m_pState->CheckString(size_t(index), text, length))
        return nullptr;
    return text;
}

bool CNativeStateImpl::CheckVector2D(int32_t index, float* x, float* y)
{
    if (!m_pState || !x || !y || index < 0)
        return false;
    // The value is read into a temporary first, so the outputs are untouched when the check fails.
    CVector2D value{};
    if (!m_pState->CheckVector2D(size_t(index), value))
        return false;
    *x = value.x;
    *y = value.y;
    return true;
}

bool CNativeStateImpl::CheckVector3D(int32_t index, float* x, float* y, float* z)
{
    if (!m_pState || !x || !y || !z || index < 0)
        return false;
    CVector3D value{};
    if (!m_pState->CheckVector3D(size_t(index), value))
        return false;
    *x = value.x;
    *y = value.y;
    *z = value.z;
    return true;
}

bool CNativeStateImpl::CheckMatrix4x4(int32_t index, float* matrix16)
{
    if (!m_pState || !matrix16 || index < 0)
        return false;
    // The sixteen floats are copied in the matrix's own element order, the same order
    // ReturnMatrix4x4 reads back.
    CMatrix4x4 value{};
    if (!m_pState->CheckMatrix4x4(size_t(index), value))
        return false;
    std::memcpy(matrix16, value.m, sizeof value.m);
    return true;
}

bool CNativeStateImpl::CheckVector4D(int32_t, float*, float*, float*, float*)
{
    return false;
}

bool CNativeStateImpl::CheckStream(int32_t, IStream** out)
{
    if (out)
        *out = nullptr;
    return false;
}

// With allowNull set, a null argument passes: the result is true and *out is null. A non-null
// object comes back as an added reference to its cached wrapper, which the module must release.
bool CNativeStateImpl::CheckClass(IReflectedClass* cls, int32_t index, bool allowNull, IBaseObject** out)
{
    if (!m_pState || !out || index < 0)
        return false;
    CBaseObject* object = nullptr;
    if (!m_pState->CheckClass(Interfaces::GetReflectedClass(cls), size_t(index), allowNull, object))
        return false;
    HandOutObject(object, out);
    return true;
}

bool CNativeStateImpl::CheckObject(int32_t index, IBaseObject** out)
{
    if (!m_pState || !out || index < 0)
        return false;
    CBaseObject* object = nullptr;
    if (!m_pState->CheckReferenceable(size_t(index), object))
        return false;
    HandOutObject(object, out);
    return true;
}

// If the state accepts a null function, *out is null and the result is true.
bool CNativeStateImpl::CheckFunction(int32_t index, IFunction** out)
{
    if (!m_pState || !out || index < 0)
        return false;
    CFunction* function = nullptr;
    if (!m_pState->CheckFunction(size_t(index), function))
        return false;
    *out = function ? CFunctionImpl::Get(function) : nullptr;
    return true;
}

// The state's own GetThis does the class test; compare GetThis below, which tests here and reports
// through result codes.
bool CNativeStateImpl::CheckThis(IBaseObject** out, IReflectedClass* cls)
{
    if (!m_pState || !out)
        return false;
    CBaseObject* object = nullptr;
    if (!m_pState->GetThis(Interfaces::GetReflectedClass(cls), object))
        return false;
    HandOutObject(object, out);
    return true;
}

// A null class skips the class test. On a mismatch the error goes to the global error text, not to
// this call's state.
tResult CNativeStateImpl::GetThis(IBaseObject** out, IReflectedClass* cls)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    CBaseObject* object = m_pState ? m_pState->GetThisObject() : nullptr;
    if (!object)
        return RESULT_NOT_FOUND;
    if (const ReflectedClass* required = Interfaces::GetReflectedClass(cls)) {
        const ReflectedClass* own = object->GetReflectedClass();
        if (!own || !own->IsA(required)) {
            Corvane3D::SetError("%s expected for 'this'", required->GetName());
            return RESULT_FAILED;
        }
    }
    HandOutObject(object, out);
    return RESULT_OK;
}

// Only the first Return call succeeds: once a value is held, or after the view is detached, the
// answer is RESULT_WRONG_STATE. Callers test the result as a condition, so RESULT_OK must test
// false.
tResult CNativeStateImpl::CanReturn() const
{
    if (!m_pState || m_pState->GetReturnValue().GetArrayCount() > 0)
        return RESULT_WRONG_STATE;
    return RESULT_OK;
}

// value must be an argument made by this interface, because it is cast to CArgumentImpl. CanReturn
// runs first, so a repeated call reports RESULT_WRONG_STATE even when value is null.
tResult CNativeStateImpl::Return(IArgument* value)
{
    if (tResult state = CanReturn())
        return state;
    if (!value)
        return RESULT_INVALID_ARGUMENT;
    m_pState->Return(static_cast<CArgumentImpl*>(value)->GetValue());
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnNull()
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNull();
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnUndefined()
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnUndefined();
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnBoolean(bool value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnBoolean(value);
    return RESULT_OK;
}

// The length is given, so text needs no terminator.
tResult CNativeStateImpl::ReturnString(const char* text, size_t length)
{
    if (tResult state = CanReturn())
        return state;
    if (!text)
        return RESULT_INVALID_ARGUMENT;
    m_pState->ReturnString(text, length);
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnStringZ(const char* text)
{
    if (tResult state = CanReturn())
        return state;
    if (!text)
        return RESULT_INVALID_ARGUMENT;
    m_pState->ReturnString(text);
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnInt32(int32_t value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(value);
    return RESULT_OK;
}

// Passed on as int32_t, so values above 2147483647 come back negative: 4294967295 becomes −1.
tResult CNativeStateImpl::ReturnUInt32(uint32_t value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(int32_t(value));
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnInt64(int64_t value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(value);
    return RESULT_OK;
}

// Passed on as int64_t, so values above 2^63 − 1 wrap to negative in the same way.
tResult CNativeStateImpl::ReturnUInt64(uint64_t value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(int64_t(value));
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnSingle(float value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(value);
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnDouble(double value)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnNumber(value);
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnVector2D(float x, float y)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnVector2D(CVector2D{x, y});
    return RESULT_OK;
}

tResult CNativeStateImpl::ReturnVector3D(float x, float y, float z)
{
    if (tResult state = CanReturn())
        return state;
    m_pState->ReturnVector3D(CVector3D{x, y, z});
    return RESULT_OK;
}

// CanReturn still runs first, so after a return or a detach this reports RESULT_WRONG_STATE rather
// than RESULT_NOT_SUPPORTED.
tResult CNativeStateImpl::ReturnVector4D(float, float, float, float)
{
    if (tResult state = CanReturn())
        return state;
    return RESULT_NOT_SUPPORTED;
}

// Reads sixteen floats in the order CheckMatrix4x4 writes them, so a matrix passes through
// unchanged.
tResult CNativeStateImpl::ReturnMatrix4x4(const float* matrix16)
{
    if (tResult state = CanReturn())
        return state;
    if (!matrix16)
        return RESULT_INVALID_ARGUMENT;
    CMatrix4x4 value{};
    std::memcpy(value.m, matrix16, sizeof value.m);
    m_pState->ReturnMatrix4x4(value);
    return RESULT_OK;
}

// object must be a wrapper made by this interface; a wrapper detached from its engine object gives
// RESULT_WRONG_STATE.
tResult CNativeStateImpl::ReturnObject(IBaseObject* object)
{
    if (tResult state = CanReturn())
        return state;
    if (!object)
        return RESULT_INVALID_ARGUMENT;
    CBaseObject* engineObject = static_cast<CBaseObjectImpl*>(object)->GetObject();
    if (!engineObject)
        return RESULT_WRONG_STATE;
    m_pState->ReturnObject(engineObject);
    return RESULT_OK;
}

// The same rules as ReturnObject apply, for stream wrappers.
tResult CNativeStateImpl::ReturnStream(IStream* stream)
{
    if (tResult state = CanReturn())
        return state;
    if (!stream)
        return RESULT_INVALID_ARGUMENT;
    Stream* engineStream = static_cast<CStreamImpl*>(stream)->GetStream();
    if (!engineStream)
        return RESULT_WRONG_STATE;
    m_pState->ReturnStream(engineStream);
    return RESULT_OK;
}

} // namespace Interfaces
} // namespace Corvane3D
