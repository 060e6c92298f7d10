/*
 * Carries calls between the script engine and native C++ functions. A ScriptFunction holds either
 * a plain or a module native and runs it with a CNativeState, which gives the native its
 * arguments, its 'this' object and a list to return values into. Each Check* method reads one
 * argument, converts it, and on a mismatch records a message with a one-based position and returns
 * false, so a native can stop at the first failed check with `return`. CNativeCallLists keeps one
 * argument list and one result list per call depth, so nested calls reuse lists instead of
 * allocating; each CScope takes one depth and must close in reverse order. SetError and GetError
 * hold a separate global error text.
 */
#include "Engine/CorvaneNative.h"

#include "Engine/ReflectedNamespace.h"
#include "Engine/ScriptStream.h"
#include "Engine/Scripting.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace Corvane3D {

// Written by every SetError call, each of which overwrites the previous message.
char g_szError[ErrorTextSize] = {};

namespace {

// Room for formatting; the text is afterwards cut to ErrorTextSize - 1 characters.
constexpr size_t FormatBufferSize = 4096;

// Messages are formatted whole first, so that the text may name the error text it replaces.
void FormatMessage(char (&buffer)[FormatBufferSize], const char* format, va_list arguments)
{
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    // Cuts the text to at most ErrorTextSize - 1 characters, whatever vsnprintf wrote, so the
    // strlen + 1 bytes that SetError copies into g_szError stay inside it.
    buffer[ErrorTextSize - 1] = '\0';
}

} // namespace

// Always returns false, so a failing function can end with `return SetError(...)`, as Move and
// ToString in the reflection code do.
bool SetError(const char* format, ...)
{
    char buffer[FormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    FormatMessage(buffer, format, arguments);
    va_end(arguments);
    std::memcpy(g_szError, buffer, std::strlen(buffer) + 1);
    return false;
}

const char* GetError()
{
    return g_szError;
}

// Base implementation: it reports failure and adds nothing to the return list.
bool CFunction::Call(const CArgumentArray&, CReturnValue*)
{
    return false;
}

// A null name or mask leaves that field empty rather than holding an empty string.
ScriptFunction::ScriptFunction(const char* name, const char* mask, NativeFunction native) : m_native(native)
{
    if (name)
        m_name = name;
    if (mask)
        m_mask = mask;
}

ScriptFunction::ScriptFunction(const char* name, const char* mask, ModuleNativeFunction module) : m_module(module)
{
    if (name)
        m_name = name;
    if (mask)
        m_mask = mask;
}

// The moved-from function is left with no name, mask or target, so calling it takes the 'Cannot
// call' error path.
ScriptFunction::ScriptFunction(ScriptFunction&& other) noexcept
    : m_name(std::exchange(other.m_name, std::nullopt)),
      m_mask(std::exchange(other.m_mask, std::nullopt)),
      m_native(std::exchange(other.m_native, nullptr)),
      m_module(std::exchange(other.m_module, nullptr))
{
}

ScriptFunction& ScriptFunction::operator=(ScriptFunction&& other) noexcept
{
    if (this != &other) {
        m_name = std::exchange(other.m_name, std::nullopt);
        m_mask = std::exchange(other.m_mask, std::nullopt);
        m_native = std::exchange(other.m_native, nullptr);
        m_module = std::exchange(other.m_module, nullptr);
    }
    return *this;
}

// Counts the mask letters before the first '|' or '*', skipping each 't'. For example 'tis|b'
// gives 2 and 't' gives 0, and a null or empty mask gives 0.
int ScriptFunction::CalcArgumentCount(const char* mask)
{
    int count = 0;
    for (const char* p = mask; p && *p && *p != '|' && *p != '*'; ++p) {
        if (*p != 't')
            ++count;
    }
    return count;
}

// A plain native is tried before a module one. With neither, the call fails with an error that
// names the function, or uses an empty name when there is none.
bool ScriptFunction::Call(CNativeState* state, int argumentCount, void* privateData) const
{
    if (m_native)
        return m_native(state, argumentCount, privateData);
    if (m_module)
        return CallModuleNative(m_module, GetName(), state, argumentCount, privateData);
    const char* name = GetName();
    return state->Error("Cannot call %s", name ? name : "");
}


// Frames are indexed by call depth and created the first time a depth is reached, so once the
// frames exist, entering a call allocates nothing unless a list has to be replaced. Takes the next
// depth and hands its lists to scope, whose destructor gives the depth back.
void CNativeCallLists::EnterNewLists(CScope& scope)
{
    if (m_uiDepth == m_frames.size())
        m_frames.push_back({MakeStrong<CArgumentArray>(), MakeStrong<CReturnValue>()});
    tFrame& frame = m_frames[m_uiDepth++];
    // A native that kept a list gets to keep it to itself.
    if (frame.m_pArguments->IsShared() || frame.m_pArguments->GetArrayCount() != 0)
        frame.m_pArguments = MakeStrong<CArgumentArray>();
    // Non-empty also catches a list that was shared at scope exit, so it was never recycled, but
    // has since been released by the native.
    if (frame.m_pResults->IsShared() || frame.m_pResults->GetArrayCount() != 0)
        frame.m_pResults = MakeStrong<CReturnValue>();
    scope.m_pArguments = frame.m_pArguments;
    scope.m_pResults = frame.m_pResults;
}

// Must run in reverse order of entry, because it treats frame m_uiDepth - 1 as its own and frees
// that depth last.
CNativeCallLists::CScope::~CScope()
{
    // A list grown for one call with many values is not kept at that size.
    constexpr size_t MaxKeptCapacity = 16;
    // Example: a call with 40 arguments leaves a capacity above 16, so after recycling, the
    // frame's list is swapped for a new one and the large one is released.
    const bool grown = m_pArguments->GetCapacity() > MaxKeptCapacity || m_pResults->GetCapacity() > MaxKeptCapacity;
    // Recycled while this depth is still taken: whatever the released values' destruction runs
    // makes its calls one deeper, away from these lists. A list a native kept stays as it was
    // (the next call at this depth gets a new one).
    if (!m_pArguments->IsShared())
        m_pArguments->Recycle();
    if (!m_pResults->IsShared())
        m_pResults->Recycle();
    if (grown) {
        tFrame& frame = m_lists.m_frames[m_lists.m_uiDepth - 1];
        if (frame.m_pArguments->GetCapacity() > MaxKeptCapacity)
            frame.m_pArguments = MakeStrong<CArgumentArray>();
        if (frame.m_pResults->GetCapacity() > MaxKeptCapacity)
            frame.m_pResults = MakeStrong<CReturnValue>();
    }
    --m_lists.m_uiDepth;
}

// Open scopes index m_frames[m_uiDepth - 1] in their destructors, so only frames at or above the
// current depth can be dropped without leaving them reading past the end.
void CNativeCallLists::Clear()
{
    // The lists of calls still running stay with them.
    m_frames.erase(m_frames.begin() + std::ptrdiff_t(m_uiDepth), m_frames.end());
}

// With no argument list bound, as Reflection::Construct does, the count is 0 and every GetArgument
// yields null.
size_t CNativeState::GetArgumentCount() const
{
    return m_pArguments ? m_pArguments->GetArrayCount() : 0;
}

CArgument* CNativeState::GetArgument(size_t index) const
{
    return m_pArguments ? m_pArguments->GetAt(index) : nullptr;
}

// Keeps the message in this state, not in the global error text, so each call's error stays with
// its own state. Returns false so a native can write `return state->Error(...)`.
bool CNativeState::Error(const char* format, ...)
{
    char buffer[FormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    FormatMessage(buffer, format, arguments);
    va_end(arguments);
    m_error = buffer;
    m_bHasError = true;
    return false;
}

// The index is zero-based here and one-based in the text: index 0 with "string" reads "Expected
// string for argument 1".
bool CNativeState::ArgumentError(const char* typeWord, size_t index)
{
    return Error("Expected %s for argument %zu", typeWord, index + 1);
}

bool CNativeState::ThisError(const ReflectedClass* cls)
{
    return Error("%s expected for 'this'", cls ? cls->GetName() : "Instance");
}

// When GetArgument yields null, the error names the expected type at that position, and the caller
// returns false on the null result.
CArgument* CNativeState::RequireArgument(size_t index, const char* typeWord)
{
    CArgument* argument = GetArgument(index);
    if (!argument) {
        ArgumentError(typeWord, index);
        return nullptr;
    }
    return argument;
}

// out is null on every failure. A null cls accepts any 'this' object; otherwise the object passes
// only when its reflected class IsA cls.
bool CNativeState::GetThis(const ReflectedClass* cls, CBaseObject*& out)
{
    out = nullptr;
    CBaseObject* object = m_pThis.Get();
    if (!object)
        return Error("'this' is null");
    if (cls) {
        const ReflectedClass* objectClass = object->GetReflectedClass();
        if (!objectClass || !objectClass->IsA(cls))
            return ThisError(cls);
    }
    out = object;
    return true;
}

// Only true booleans pass; numbers and strings are not converted.
bool CNativeState::CheckBoolean(size_t index, bool& out)
{
    CArgument* argument = RequireArgument(index, "boolean");
    if (!argument)
        return false;
    if (!argument->IsBoolean())
        return ArgumentError("boolean", index);
    out = argument->ToBoolean();
    return true;
}

// Used by the integer CheckNumber overloads below.
template <typename T>
bool CNativeState::CheckInteger(size_t index, T& out)
{
    CArgument* argument = RequireArgument(index, "integer");
    if (!argument)
        return false;
    // Any numeric argument passes, doubles included; those go through the argument's own ToNumber
    // conversion.
    if (!argument->IsNumber())
        return ArgumentError("integer", index);
    if constexpr (std::is_same_v<T, int32_t>) {
        // The common case, without the general conversion.
        if (argument->GetType() == ARGUMENT_INTEGER) {
            out = static_cast<const CArgumentInteger*>(argument)->GetValue();
            return true;
        }
    }
    if constexpr (sizeof(T) < sizeof(int32_t)) {
        // Narrow outputs keep the low bits of the 32-bit conversion.
        int32_t wide = 0;
        argument->ToNumber(wide);
        // For uint8_t, an argument of 300 becomes 300 mod 256 = 44.
        out = static_cast<T>(wide);
    } else {
        // 32-bit and wider types convert straight into T through the matching ToNumber overload.
        argument->ToNumber(out);
    }
    return true;
}

bool CNativeState::CheckNumber(size_t index, int8_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, uint8_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, int16_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, uint16_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, int32_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, uint32_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, int64_t& out)
{
    return CheckInteger(index, out);
}

bool CNativeState::CheckNumber(size_t index, uint64_t& out)
{
    return CheckInteger(index, out);
}

// No fast path here: every numeric kind goes through ToNumber into float.
bool CNativeState::CheckNumber(size_t index, float& out)
{
    CArgument* argument = RequireArgument(index, "number");
    if (!argument)
        return false;
    if (!argument->IsNumber())
        return ArgumentError("number", index);
    argument->ToNumber(out);
    return true;
}

bool CNativeState::CheckNumber(size_t index, double& out)
{
    CArgument* argument = RequireArgument(index, "number");
    if (!argument)
        return false;
    // The common case, without the general conversion.
    if (argument->GetType() == ARGUMENT_DOUBLE) {
        out = static_cast<const CArgumentDouble*>(argument)->GetValue();
        return true;
    }
    // Integers widen to double directly. Both type tests come before IsNumber, so the two common
    // kinds skip the general check.
    if (argument->GetType() == ARGUMENT_INTEGER) {
        out = static_cast<const CArgumentInteger*>(argument)->GetValue();
        return true;
    }
    if (!argument->IsNumber())
        return ArgumentError("number", index);
    argument->ToNumber(out);
    return true;
}

// out is null on failure. When length is given, it receives the string's length from ToString.
bool CNativeState::CheckString(size_t index, const char*& out, size_t* length)
{
    out = nullptr;
    CArgument* argument = RequireArgument(index, "string");
    if (!argument)
        return false;
    if (!argument->IsString())
        return ArgumentError("string", index);
    out = argument->ToString(length);
    return true;
}

// Strings pass too, with their characters read as bytes. On failure, data is null and length is 0.
bool CNativeState::CheckBytes(size_t index, const uint8_t*& data, size_t& length)
{
    data = nullptr;
    length = 0;
    CArgument* argument = RequireArgument(index, "bytes");
    if (!argument)
        return false;
    if (argument->IsBytes()) {
        data = argument->ToBytes(&length);
        return true;
    }
    if (argument->IsString()) {
        data = reinterpret_cast<const uint8_t*>(argument->ToString(&length));
        return true;
    }
    return ArgumentError("bytes", index);
}

namespace {

// An array of exactly `count` numbers, converted to floats.
bool ReadNumberArray(const CArgument* argument, float* out, size_t count)
{
    if (!argument->IsArray())
        return false;
    const auto* array = static_cast<const CArgumentArray*>(argument);
    // The length must match exactly, so [1, 2, 3] is not accepted as a Vector2D.
    if (array->GetArrayCount() != count)
        return false;
    // Every element is checked before any is converted, so a list such as [1, "a"] fails without
    // converting the 1.
    for (size_t i = 0; i < count; ++i) {
        const CArgument* element = array->GetAt(i);
        if (!element || !element->IsNumber())
            return false;
    }
    for (size_t i = 0; i < count; ++i)
        array->GetAt(i)->ToNumber(out[i]);
    return true;
}

} // namespace

// A native vector is read by ToVector2D, and that call's own result is returned without an
// argument message. Otherwise a two-number array is accepted.
bool CNativeState::CheckVector2D(size_t index, CVector2D& out)
{
    CArgument* argument = RequireArgument(index, "Vector2D");
    if (!argument)
        return false;
    if (argument->IsVector2D())
        return argument->ToVector2D(out);
    float components[2];
    if (!ReadNumberArray(argument, components, 2))
        return ArgumentError("Vector2D", index);
    out = {components[0], components[1]};
    return true;
}

bool CNativeState::CheckVector3D(size_t index, CVector3D& out)
{
    CArgument* argument = RequireArgument(index, "Vector3D");
    if (!argument)
        return false;
    if (argument->IsVector3D())
        return argument->ToVector3D(out);
    float components[3];
    if (!ReadNumberArray(argument, components, 3))
        return ArgumentError("Vector3D", index);
    out = {components[0], components[1], components[2]};
    return true;
}

// Unlike the vectors, no array form is accepted.
bool CNativeState::CheckMatrix4x4(size_t index, CMatrix4x4& out)
{
    CArgument* argument = RequireArgument(index, "Matrix4x4");
    if (!argument)
        return false;
    if (!argument->IsMatrix4x4())
        return ArgumentError("Matrix4x4", index);
    return argument->ToMatrix4x4(out);
}

// typeWord names the class in messages, or 'Instance' when cls is null. With allowNull, a null
// argument succeeds with out left null; an object argument whose ToObject is null is always an
// error.
bool CNativeState::CheckClass(const ReflectedClass* cls, size_t index, bool allowNull, CBaseObject*& out)
{
    out = nullptr;
    const char* typeWord = cls ? cls->GetName() : "Instance";
    CArgument* argument = RequireArgument(index, typeWord);
    if (!argument)
        return false;
    if (allowNull && argument->IsNull())
        return true;
    if (!argument->IsObject())
        return ArgumentError(typeWord, index);
    CBaseObject* object = argument->ToObject();
    if (!object)
        return ArgumentError(typeWord, index);
    if (cls) {
        const ReflectedClass* objectClass = object->GetReflectedClass();
        if (!objectClass || !objectClass->IsA(cls))
            return ArgumentError(typeWord, index);
    }
    out = object;
    return true;
}

// Accepts any object argument with no class check; out is whatever ToObject yields.
bool CNativeState::CheckReferenceable(size_t index, CBaseObject*& out)
{
    out = nullptr;
    CArgument* argument = RequireArgument(index, "Instance");
    if (!argument)
        return false;
    if (!argument->IsObject())
        return ArgumentError("Instance", index);
    out = argument->ToObject();
    return true;
}

bool CNativeState::CheckFunction(size_t index, CFunction*& out)
{
    out = nullptr;
    CArgument* argument = RequireArgument(index, "Function");
    if (!argument)
        return false;
    if (!argument->IsFunction())
        return ArgumentError("Function", index);
    out = argument->ToFunction();
    return true;
}

// The C++ type (CScriptStream) must match, and so must the reflected class when the global
// namespace registered one named Stream. A closed stream fails with a plain error, not an argument
// error.
bool CNativeState::CheckStream(size_t index, Stream*& out)
{
    out = nullptr;
    CArgument* argument = RequireArgument(index, "Stream");
    if (!argument)
        return false;
    if (!argument->IsObject())
        return ArgumentError("Stream", index);
    auto* scriptStream = dynamic_cast<CScriptStream*>(argument->ToObject());
    if (!scriptStream)
        return ArgumentError("Stream", index);
    // Objects of the class carry it; a registered "Stream" class must match as well.
    const ReflectedClass* streamClass =
        m_pScripting && m_pScripting->GetGlobal() ? m_pScripting->GetGlobal()->GetStreamClass() : nullptr;
    if (streamClass) {
        const ReflectedClass* objectClass = scriptStream->GetReflectedClass();
        if (!objectClass || !objectClass->IsA(streamClass))
            return ArgumentError("Stream", index);
    }
    if (scriptStream->IsClosed())
        return Error("Stream closed");
    out = scriptStream->GetStream();
    return true;
}

// Each Return* call appends to the return list, so a native may return several values;
// CNativeCallHelper and the reflection hooks read only the first.
void CNativeState::ReturnNull()
{
    m_pReturnValue->AddNull();
}

void CNativeState::ReturnUndefined()
{
    m_pReturnValue->AddUndefined();
}

void CNativeState::ReturnBoolean(bool value)
{
    m_pReturnValue->AddBoolean(value);
}

// A null text is returned as an empty string, not as null.
void CNativeState::ReturnString(const char* text)
{
    m_pReturnValue->AddString(text ? text : "");
}

void CNativeState::ReturnString(const char* text, size_t length)
{
    // A null text drops the given length, so nothing is read through the pointer.
    if (!text)
        length = 0;
    m_pReturnValue->AddString(text ? text : "", length);
}

void CNativeState::ReturnBytes(const void* data, size_t length)
{
    // Null data is returned as zero bytes, whatever length was passed.
    m_pReturnValue->AddBytes(data, data ? length : 0);
}

void CNativeState::ReturnVector2D(const CVector2D& value)
{
    m_pReturnValue->AddVector2D(value);
}

void CNativeState::ReturnVector3D(const CVector3D& value)
{
    m_pReturnValue->AddVector3D(value);
}

void CNativeState::ReturnMatrix4x4(const CMatrix4x4& value)
{
    m_pReturnValue->AddMatrix4x4(value);
}

void CNativeState::ReturnObject(CBaseObject* object)
{
    m_pReturnValue->AddObject(object);
}

// A null stream becomes a script null. Otherwise the stream is wrapped in a CScriptStream, which
// is tagged with the global Stream class when one is registered, so that CheckStream accepts it
// later.
void CNativeState::ReturnStream(Stream* stream)
{
    if (!stream) {
        ReturnNull();
        return;
    }
    auto scriptStream = MakeStrong<CScriptStream>(stream);
    if (m_pScripting && m_pScripting->GetGlobal())
        scriptStream->SetReflectedClass(m_pScripting->GetGlobal()->GetStreamClass());
    ReturnObject(scriptStream);
}

void CNativeState::Return(const CArgument* value)
{
    m_pReturnValue->Add(value);
}

// Moves the strong reference into the return list, whereas Return passes a plain pointer to Add.
void CNativeState::ReturnAndOwn(Strong<CArgument> value)
{
    m_pReturnValue->AddAndOwn(std::move(value));
}

} // namespace Corvane3D
