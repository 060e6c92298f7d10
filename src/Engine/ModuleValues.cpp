// Module wrappers of script values: single values, arrays, dictionaries and the factory that
// makes new values.

#include "Engine/ModuleInterfaces.h"

#include "Engine/Mathematics/Matrix.h"

#include <cstring>

namespace Corvane3D {
namespace Interfaces {

namespace {

// Hands a fresh wrapper of a new value out through `out`.
tResult HandOutValue(IArgument** out, Strong<CArgument> value)
{
    *out = CArgumentImpl::Get(value.Get());
    // The Strong `value` is dropped on return, so the wrapper's own reference through m_value is
    // what keeps a newly made value alive.
    return RESULT_OK;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CArgumentImpl

CArgumentImpl::CArgumentImpl(CArgument* value) : m_value(value)
{
    // Registers this wrapper on the value so that Get finds and reuses it. Get has already ruled
    // out a null value.
    m_value->SetModuleInterface(this);
}

CArgumentImpl::~CArgumentImpl()
{
    // Clears the value's back-pointer, so Get builds a new wrapper instead of returning this
    // destroyed one.
    m_value->SetModuleInterface(nullptr);
}

// Keeps one wrapper per value. Null maps to null, and a cached wrapper gains a reference.
CArgumentImpl* CArgumentImpl::Get(CArgument* value)
{
    if (!value)
        return nullptr;
    if (auto* cached = static_cast<CArgumentImpl*>(value->GetModuleInterface())) {
        cached->AddRef();
        return cached;
    }
    // A new wrapper is returned with its initial reference, so both paths hand the caller one
    // reference.
    return new CArgumentImpl(value);
}

// IArgument is always answered. IArray, IDictionary and IFunction are answered only for values of
// that kind, each through its own cached wrapper. Other requests give RESULT_NOT_FOUND.
tResult CArgumentImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IArgument)
        return AnswerSelf(out);
    // The downcast to CArgumentArray relies on IsArray having just confirmed the value's kind. The
    // same holds for the map downcast below.
    if (id == IID_IArray && m_value->IsArray()) {
        *out = static_cast<IArray*>(CArrayImpl::Get(static_cast<CArgumentArray*>(m_value.Get())));
        return RESULT_OK;
    }
    if (id == IID_IDictionary && m_value->IsMap()) {
        *out = static_cast<IDictionary*>(CDictionaryImpl::Get(static_cast<CArgumentMap*>(m_value.Get())));
        return RESULT_OK;
    }
    // A value that claims to be a function but converts to no CFunction gives RESULT_WRONG_STATE,
    // not RESULT_NOT_FOUND.
    if (id == IID_IFunction && m_value->IsFunction()) {
        CFunction* function = m_value->ToFunction();
        if (!function)
            return RESULT_WRONG_STATE;
        *out = static_cast<IFunction*>(CFunctionImpl::Get(function));
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

tResult CArgumentImpl::Clone(IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    Strong<CArgument> clone = m_value->Clone();
    // Values whose Clone returns null report RESULT_NOT_SUPPORTED, and *out is left untouched.
    if (!clone)
        return RESULT_NOT_SUPPORTED;
    return HandOutValue(out, std::move(clone));
}

uint8_t CArgumentImpl::GetType()
{
    return m_value->GetType();
}

const char* CArgumentImpl::GetTypeName()
{
    // The display name is looked up from the type code rather than stored on the value.
    return GetArgumentTypeDisplayName(m_value->GetType());
}

bool CArgumentImpl::IsNull()
{
    return m_value->IsNull();
}
bool CArgumentImpl::IsBoolean()
{
    return m_value->IsBoolean();
}
bool CArgumentImpl::IsString()
{
    return m_value->IsString();
}
bool CArgumentImpl::IsObject()
{
    return m_value->IsObject();
}
bool CArgumentImpl::IsVector2D()
{
    return m_value->IsVector2D();
}
bool CArgumentImpl::IsVector3D()
{
    return m_value->IsVector3D();
}
bool CArgumentImpl::IsVector4D()
{
    return m_value->IsVector4D();
}
bool CArgumentImpl::IsMatrix4x4()
{
    return m_value->IsMatrix4x4();
}
bool CArgumentImpl::IsNumber()
{
    return m_value->IsNumber();
}
bool CArgumentImpl::IsArray()
{
    return m_value->IsArray();
}
bool CArgumentImpl::IsDictionary()
{
    return m_value->IsMap();
}
bool CArgumentImpl::IsFunction()
{
    return m_value->IsFunction();
}

// The conversions below lean on CArgument's own: on a value of the wrong type they log the
// conversion assertion, and the wrapper then leaves the module's outputs untouched.

tResult CArgumentImpl::ToBoolean()
{
    // For a non-boolean, the conversion runs only for its logged assertion. The result is
    // RESULT_OK whatever the value holds.
    if (!m_value->IsBoolean()) {
        m_value->ToBoolean();
        return RESULT_OK;
    }
    // For a boolean, true gives RESULT_OK and false gives RESULT_NO, so the result code carries
    // the value.
    return m_value->ToBoolean() ? RESULT_OK : RESULT_NO;
}

// `length` is optional. For a string "abc", *text receives the value's text and *length receives
// 3.
tResult CArgumentImpl::ToString(const char** text, size_t* length)
{
    if (!text)
        return RESULT_INVALID_ARGUMENT;
    size_t size = 0;
    const char* value = m_value->ToString(&size);
    // The conversion runs before the type check, so a non-string logs its assertion and leaves
    // both outputs untouched.
    if (!m_value->IsString())
        return RESULT_OK;
    *text = value;
    if (length)
        *length = size;
    return RESULT_OK;
}

// With `cls`, the conversion is asked for that class. Without it, any object is accepted. A
// non-object or a failed conversion gives RESULT_NOT_FOUND.
tResult CArgumentImpl::ToObject(IBaseObject** out, IReflectedClass* cls)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    CBaseObject* object = nullptr;
    // Only object values reach the conversion, so other types log no assertion here.
    if (m_value->IsObject())
        object = cls ? m_value->ToObject(Interfaces::GetReflectedClass(cls)) : m_value->ToObject();
    if (!object)
        return RESULT_NOT_FOUND;
    *out = CBaseObjectImpl::Get(object);
    return RESULT_OK;
}

// The outputs are written only when the conversion succeeds, but RESULT_OK is returned either way.
// A mismatch shows only through the logged assertion.
tResult CArgumentImpl::ToVector2D(float* x, float* y)
{
    if (!x || !y)
        return RESULT_INVALID_ARGUMENT;
    CVector2D value{};
    if (m_value->ToVector2D(value)) {
        *x = value.x;
        *y = value.y;
    }
    return RESULT_OK;
}

tResult CArgumentImpl::ToVector3D(float* x, float* y, float* z)
{
    if (!x || !y || !z)
        return RESULT_INVALID_ARGUMENT;
    CVector3D value{};
    if (m_value->ToVector3D(value)) {
        *x = value.x;
        *y = value.y;
        *z = value.z;
    }
    return RESULT_OK;
}

tResult CArgumentImpl::ToVector4D(float*, float*, float*, float*)
{
    // No value carries four components; only a faulty module gets here.
    float ignored[4];
    // The conversion still runs into a local buffer so the wrong-type assertion is logged. The
    // module's four pointers are never read or written.
    m_value->ToVector4D(ignored);
    return RESULT_NOT_SUPPORTED;
}

// `matrix16` must have room for sizeof value.m bytes. It is written only when the conversion
// succeeds.
tResult CArgumentImpl::ToMatrix4x4(float* matrix16)
{
    if (!matrix16)
        return RESULT_INVALID_ARGUMENT;
    CMatrix4x4 value{};
    if (m_value->ToMatrix4x4(value))
        std::memcpy(matrix16, value.m, sizeof value.m);
    return RESULT_OK;
}

// One template serves all six numeric getters, and the type T selects the ToNumber overload.
template <typename T>
tResult CArgumentImpl::ToNumberOut(T* out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    T value{};
    // *out is written only on success, so a failed conversion leaves the caller's previous value
    // in place.
    if (m_value->ToNumber(value))
        *out = value;
    return RESULT_OK;
}

tResult CArgumentImpl::ToInt32(int32_t* out)
{
    return ToNumberOut(out);
}
tResult CArgumentImpl::ToUInt32(uint32_t* out)
{
    return ToNumberOut(out);
}
tResult CArgumentImpl::ToInt64(int64_t* out)
{
    return ToNumberOut(out);
}
tResult CArgumentImpl::ToUInt64(uint64_t* out)
{
    return ToNumberOut(out);
}
tResult CArgumentImpl::ToSingle(float* out)
{
    return ToNumberOut(out);
}
tResult CArgumentImpl::ToDouble(double* out)
{
    return ToNumberOut(out);
}

// Non-function values give RESULT_WRONG_STATE, whereas ToObject reports a mismatch as
// RESULT_NOT_FOUND.
tResult CArgumentImpl::ToFunction(IFunction** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    CFunction* function = m_value->IsFunction() ? m_value->ToFunction() : nullptr;
    if (!function)
        return RESULT_WRONG_STATE;
    *out = CFunctionImpl::Get(function);
    return RESULT_OK;
}

tResult CArgumentImpl::ToStream(IStream** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    // Only object values are asked for a stream. Anything else, or an object that is not a stream,
    // gives RESULT_WRONG_STATE.
    Stream* stream = m_value->IsObject() ? m_value->ToStream() : nullptr;
    if (!stream)
        return RESULT_WRONG_STATE;
    *out = CStreamImpl::Get(stream);
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CArrayImpl

CArrayImpl* CArrayImpl::Get(CArgumentArray* array)
{
    // The array wrapper rides on the value's CArgumentImpl, which stores it in m_pContainer, so
    // each array value has at most one IArray wrapper.
    if (!array)
        return nullptr;
    CArgumentImpl* argument = CArgumentImpl::Get(array);
    // m_pContainer holds the IArray base pointer, so it is cast back through IArray before the
    // downcast to CArrayImpl.
    if (argument->m_pContainer) {
        auto* existing = static_cast<CArrayImpl*>(static_cast<IArray*>(argument->m_pContainer));
        existing->AddRef();
        // The reuse path drops the argument reference Get just took, because the existing wrapper
        // already holds its own.
        argument->Release();
        return existing;
    }
    // A new wrapper keeps the argument reference from CArgumentImpl::Get and gives it up in its
    // destructor.
    auto* wrapper = new CArrayImpl(argument);
    argument->m_pContainer = static_cast<IArray*>(wrapper);
    return wrapper;
}

CArrayImpl::~CArrayImpl()
{
    m_pArgument->m_pContainer = nullptr;
    // m_pContainer is cleared before the release. If the release destroyed the argument wrapper
    // first, the later write would touch freed memory.
    m_pArgument->Release();
}

CArgumentArray* CArrayImpl::GetArray() const
{
    // The cast is valid because Get builds this wrapper only from a CArgumentArray.
    return static_cast<CArgumentArray*>(m_pArgument->GetValue());
}

tResult CArrayImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IArray)
        return AnswerSelf(out);
    // The underlying argument wrapper is handed out with an added reference. It is the same object
    // Get found or created, not a copy.
    if (id == IID_IArgument) {
        m_pArgument->AddRef();
        *out = static_cast<IArgument*>(m_pArgument);
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

uint32_t CArrayImpl::GetCount()
{
    // The element count is narrowed to uint32_t.
    return uint32_t(GetArray()->GetArrayCount());
}

tResult CArrayImpl::GetAt(uint32_t index, IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    CArgument* element = GetArray()->GetAt(index);
    // When GetAt yields no element, *out is set to null as well as the call reporting
    // RESULT_OUT_OF_RANGE.
    if (!element) {
        *out = nullptr;
        return RESULT_OUT_OF_RANGE;
    }
    *out = CArgumentImpl::Get(element);
    return RESULT_OK;
}

tResult CArrayImpl::Clear()
{
    GetArray()->Clear();
    return RESULT_OK;
}

tResult CArrayImpl::Resize(uint32_t count)
{
    // The array is cleared first, so old elements are dropped rather than kept. Resize(4) on [a,
    // b] leaves four elements as Resize makes them, not a and b plus two more.
    GetArray()->Clear();
    GetArray()->Resize(count);
    return RESULT_OK;
}

// `value` must be a CArgumentImpl made by this layer, since it is cast without a check.
tResult CArrayImpl::Insert(IArgument* value)
{
    if (!value)
        return RESULT_INVALID_ARGUMENT;
    GetArray()->Add(static_cast<CArgumentImpl*>(value)->GetValue());
    return RESULT_OK;
}

// `target` must be an IArray made by this layer, because it is cast straight to CArrayImpl.
tResult CArrayImpl::Move(IArray* target)
{
    if (!target)
        return RESULT_INVALID_ARGUMENT;
    // Into itself: nothing moves and nothing is lost. Into a non-empty array: its old elements
    // are released, then this array's arrive.
    GetArray()->Move(*static_cast<CArrayImpl*>(target)->GetArray());
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CDictionaryImpl

CDictionaryImpl* CDictionaryImpl::Get(CArgumentMap* map)
{
    // Same sharing scheme as CArrayImpl::Get: the dictionary wrapper is stored in the argument
    // wrapper's m_pContainer, and the extra argument reference is dropped when a wrapper is
    // reused.
    if (!map)
        return nullptr;
    CArgumentImpl* argument = CArgumentImpl::Get(map);
    if (argument->m_pContainer) {
        auto* existing = static_cast<CDictionaryImpl*>(static_cast<IDictionary*>(argument->m_pContainer));
        existing->AddRef();
        argument->Release();
        return existing;
    }
    auto* wrapper = new CDictionaryImpl(argument);
    argument->m_pContainer = static_cast<IDictionary*>(wrapper);
    return wrapper;
}

CDictionaryImpl::~CDictionaryImpl()
{
    // The same order as in the array destructor: the back-pointer is cleared before the argument
    // reference is released.
    m_pArgument->m_pContainer = nullptr;
    m_pArgument->Release();
}

CArgumentMap* CDictionaryImpl::GetMap() const
{
    return static_cast<CArgumentMap*>(m_pArgument->GetValue());
}

tResult CDictionaryImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IDictionary)
        return AnswerSelf(out);
    if (id == IID_IArgument) {
        m_pArgument->AddRef();
        *out = static_cast<IArgument*>(m_pArgument);
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

tResult CDictionaryImpl::Clear()
{
    GetMap()->Clear();
    return RESULT_OK;
}

tResult CDictionaryImpl::Resize(uint32_t)
{
    // The map's own hash table picks its bucket count; emptying it is what callers rely on.
    GetMap()->Clear();
    return RESULT_OK;
}

// An absent key gives RESULT_NOT_FOUND.
tResult CDictionaryImpl::Remove(const char* key)
{
    if (!key)
        return RESULT_INVALID_ARGUMENT;
    return GetMap()->Remove(key) ? RESULT_OK : RESULT_NOT_FOUND;
}

tResult CDictionaryImpl::Get(const char* key, IArgument** out)
{
    if (!key || !out)
        return RESULT_INVALID_ARGUMENT;
    CArgument* value = GetMap()->Get(key);
    // On a miss, *out is left untouched, whereas the array's GetAt nulls it.
    if (!value)
        return RESULT_NOT_FOUND;
    *out = CArgumentImpl::Get(value);
    return RESULT_OK;
}

// The value is wrapped in a Strong for the map, so the entry holds its own reference to the
// module's value.
tResult CDictionaryImpl::Set(const char* key, IArgument* value)
{
    if (!key || !value)
        return RESULT_INVALID_ARGUMENT;
    GetMap()->Set(key, Strong<CArgument>(static_cast<CArgumentImpl*>(value)->GetValue()));
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CArgumentFactoryImpl

tResult CArgumentFactoryImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_IArgumentFactory, id, out);
}

tResult CArgumentFactoryImpl::CreateNull(IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    // Null and undefined are both plain CArgument values that differ only in their type code.
    return HandOutValue(out, MakeStrong<CArgument>(ARGUMENT_NIL));
}

tResult CArgumentFactoryImpl::CreateUndefined(IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgument>(ARGUMENT_UNDEFINED));
}

tResult CArgumentFactoryImpl::CreateBoolean(IArgument** out, bool value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentBoolean>(value));
}

tResult CArgumentFactoryImpl::CreateString(IArgument** out, const char* text, size_t length)
{
    // Null text is accepted only with a zero length. (null, 0) makes an empty string, while (null,
    // 3) is rejected.
    if (!out || (!text && length))
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentString>(text ? text : "", length));
}

// The length is taken from the text itself, so null text is rejected outright.
tResult CArgumentFactoryImpl::CreateStringZ(IArgument** out, const char* text)
{
    if (!out || !text)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentString>(text));
}

tResult CArgumentFactoryImpl::CreateObject(IArgument** out, IBaseObject* object)
{
    if (!out || !object)
        return RESULT_INVALID_ARGUMENT;
    // `object` is cast to CBaseObjectImpl without a check. A wrapper with no engine object gives
    // RESULT_WRONG_STATE.
    CBaseObject* engineObject = static_cast<CBaseObjectImpl*>(object)->GetObject();
    if (!engineObject)
        return RESULT_WRONG_STATE;
    // Adopt makes the Strong take over the reference CreateArgument returns instead of adding
    // another.
    Strong<CArgument> value(engineObject->CreateArgument(), Adopt);
    if (!value)
        return RESULT_WRONG_STATE;
    return HandOutValue(out, std::move(value));
}

tResult CArgumentFactoryImpl::CreateVector2D(IArgument** out, float x, float y)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentVector2D>(CVector2D{x, y}));
}

tResult CArgumentFactoryImpl::CreateVector3D(IArgument** out, float x, float y, float z)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentVector3D>(CVector3D{x, y, z}));
}

// Always RESULT_NOT_SUPPORTED, even with a null `out`, which is never written.
tResult CArgumentFactoryImpl::CreateVector4D(IArgument**, float, float, float, float)
{
    return RESULT_NOT_SUPPORTED;
}

tResult CArgumentFactoryImpl::CreateMatrix4x4(IArgument** out, const float* matrix16)
{
    if (!out || !matrix16)
        return RESULT_INVALID_ARGUMENT;
    CMatrix4x4 value{};
    // The caller's matrix is copied whole, so `matrix16` must supply sizeof value.m bytes.
    std::memcpy(value.m, matrix16, sizeof value.m);
    return HandOutValue(out, MakeStrong<CArgumentMatrix4x4>(value));
}

tResult CArgumentFactoryImpl::CreateInt32(IArgument** out, int32_t value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentInteger>(value));
}

tResult CArgumentFactoryImpl::CreateUInt32(IArgument** out, uint32_t value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentInteger>(int32_t(value)));
}

tResult CArgumentFactoryImpl::CreateInt64(IArgument** out, int64_t value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentLongInteger>(value));
}

tResult CArgumentFactoryImpl::CreateUInt64(IArgument** out, uint64_t value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentLongInteger>(int64_t(value)));
}

tResult CArgumentFactoryImpl::CreateSingle(IArgument** out, float value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentFloat>(value));
}

tResult CArgumentFactoryImpl::CreateDouble(IArgument** out, double value)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentDouble>(value));
}

tResult CArgumentFactoryImpl::CreateArray(IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentArray>());
}

tResult CArgumentFactoryImpl::CreateDictionary(IArgument** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    return HandOutValue(out, MakeStrong<CArgumentMap>());
}

// All three of `out`, `scripting` and `callback` are required, but privateData may be null.
tResult CArgumentFactoryImpl::CreateFunction(IArgument** out, IScripting* scripting, ModuleCallback callback,
                                             void* privateData)
{
    if (!out || !scripting || !callback)
        return RESULT_INVALID_ARGUMENT;
    // `scripting` is cast to CScriptingImpl without a check, so it must come from this layer. The
    // callback and privateData are bound into the inline function.
    auto function = MakeStrong<CInlineFunction>(static_cast<CScriptingImpl*>(scripting), callback, privateData);
    // The function is wrapped as a CArgumentFunction value, so the module gets an IArgument and
    // reaches IFunction through GetInterface.
    return HandOutValue(out, MakeStrong<CArgumentFunction>(function.Get()));
}

} // namespace Interfaces
} // namespace Corvane3D
