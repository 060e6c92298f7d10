// Squirrel values to argument values and back.

#include "SqInternal.h"

#include "Engine/ObjectValue.h"
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Corvane3D {

namespace {

// Stores `value` only when the object's dynamic type is exactly CObjectValue<T>. For any other
// object, including a value object of another kind, the call leaves the object unchanged.
template <typename T>
void StoreValue(CBaseObject* object, const T& value)
{
    if (auto* holder = dynamic_cast<CObjectValue<T>*>(object))
        holder->Value() = value;
}

// The environment whose root table a closure was made with; null when it is none of the live ones.
CSqScriptEnvironment* EnvironmentOfClosure(CSqScripting* scripting, HSQUIRRELVM v, SQInteger index)
{
    // sq_getclosureroot pushes the root table, and the guard pops it again whether the lookup
    // succeeds or fails.
    CSqStackGuard guard(v);
    if (SQ_FAILED(sq_getclosureroot(v, index)))
        return nullptr;
    HSQOBJECT root;
    sq_getstackobj(v, -1, &root);
    // The pushed root is compared against the roots of the live environments. A closure made with
    // a root that no live environment owns gives null.
    return scripting->FindEnvironmentByRoot(root);
}

} // namespace

// Formats the message into a fixed buffer of ErrorTextSize bytes, where vsnprintf truncates longer
// text. It always returns false, so callers can write `return Fail(...)`.
bool CSqConverter::Fail(const char* format, ...)
{
    char buffer[ErrorTextSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    m_error = buffer;
    return false;
}

bool CSqConverter::CreateArgument(HSQUIRRELVM v, SQInteger index, CArgumentArray& target)
{
    // A relative index is made absolute (top 5, index -1 gives 5), because Create pushes array
    // elements and a relative index would then point at them.
    if (index < 0)
        index = sq_gettop(v) + index + 1;
    // m_uiElements is not reset here, so the element budget covers every argument converted by one
    // converter. CallNative builds a fresh converter for each native call.
    m_Path.clear();
    return Create(v, index, target, 0);
}

bool CSqConverter::Create(HSQUIRRELVM v, SQInteger index, CArgumentArray& target, unsigned depth)
{
    // Every value visited counts toward MaxElements (1 << 20), including nested elements and
    // nulls.
    if (++m_uiElements > MaxElements)
        return Fail("Value too large to convert (more than %zu elements)", MaxElements);
    HSQOBJECT object;
    sq_resetobject(&object);
    sq_getstackobj(v, index, &object);
    switch (sq_type(object)) {
    case OT_NULL:
        target.AddNull();
        return true;
    case OT_BOOL:
        target.AddBoolean(sq_objtobool(&object) != 0);
        return true;
    case OT_INTEGER: {
        // Values that do not fit 32 bits keep their value as long integers.
        const SQInteger value = sq_objtointeger(&object);
        // Values in this range go as 32-bit integers and all others as 64-bit. For example,
        // 3000000000 becomes a long integer.
        if (value >= std::numeric_limits<int32_t>::min() && value < std::numeric_limits<int32_t>::max())
            target.AddNumber(int32_t(value));
        else
            target.AddNumber(int64_t(value));
        return true;
    }
    case OT_FLOAT:
        // Squirrel floats are narrowed to float here, whatever width SQFloat has.
        target.AddNumber(float(sq_objtofloat(&object)));
        return true;
    case OT_STRING: {
        const SQChar* text = nullptr;
        SQInteger size = 0;
        sq_getstringandsize(v, index, &text, &size);
        // A missing text pointer becomes an empty string. When the pointer is present, the
        // reported size is kept, so embedded zero bytes survive.
        target.AddString(text ? text : "", text ? size_t(size) : 0);
        return true;
    }
    case OT_ARRAY: {
        // The array's internal pointer identifies it. m_Path holds the arrays currently being
        // descended, so meeting one of them again means the array reaches itself.
        const void* identity = object._unVal.pArray;
        if (std::find(m_Path.begin(), m_Path.end(), identity) != m_Path.end())
            return Fail("An array that contains itself cannot be converted");
        if (depth >= MaxArgumentDepth)
            return Fail("Value nested too deeply to convert (more than %u levels)", MaxArgumentDepth);
        const SQInteger size = sq_getsize(v, index);
        // The size must fit the budget that is left. With 1000000 elements already counted, 48576
        // remain, so an array of 50000 is refused before anything is allocated.
        if (size < 0 || size_t(size) > MaxElements - std::min(m_uiElements, MaxElements))
            return Fail("Value too large to convert (more than %zu elements)", MaxElements);
        auto array = MakeStrong<CArgumentArray>(size_t(size));
        m_Path.push_back(identity);
        for (SQInteger i = 0; i < size; ++i) {
            // Each element read pushes one value, and the guard pops it after its conversion.
            CSqStackGuard guard(v);
            sq_pushinteger(v, i);
            // A failed raw read clears the VM error and records the element as undefined, so
            // positions stay aligned with the Squirrel array.
            if (SQ_FAILED(sq_rawget(v, index))) {
                sq_reseterror(v);
                array->AddUndefined();
                continue;
            }
            // The pushed element sits at the absolute top index and is converted one level deeper.
            if (!Create(v, sq_gettop(v), *array, depth + 1))
                return false;
        }
        // The array leaves the path only after all its elements are done. Sibling arrays that
        // share it are therefore still accepted; only a true cycle is refused.
        m_Path.pop_back();
        target.AddAndOwn(std::move(array));
        return true;
    }
    case OT_CLOSURE: {
        CSqScriptEnvironment* owner = EnvironmentOfClosure(m_pScripting, v, index);
        // The function is tied to the environment whose root made the closure. When no live
        // environment matches, it is tied to the converter's own environment.
        auto function = MakeStrong<CSqFunction>(m_pScripting, owner ? owner : m_pEnvironment, v, index);
        target.AddAndOwn(MakeStrong<CArgumentFunction>(function.Get()));
        return true;
    }
    case OT_NATIVECLOSURE:
        // A native function that came from native code goes back as itself.
        if (CFunction* function = SquirrelUtil::GetFunctionValueTarget(v, index)) {
            target.AddAndOwn(MakeStrong<CArgumentFunction>(function));
            return true;
        }
        // A native closure that PushFunctionValue did not make falls through to the opaque
        // reference below.
        break;
    case OT_INSTANCE: {
        SQUserPointer data = nullptr;
        // A standard-library blob becomes a byte value, and a negative reported size counts as
        // empty.
        if (SQ_SUCCEEDED(sqstd_getblob(v, index, &data))) {
            const SQInteger size = sqstd_getblobsize(v, index);
            target.AddBytes(data, size > 0 ? size_t(size) : 0);
            return true;
        }
        // The failed blob check leaves an error on the VM, which is cleared before the instance is
        // tried as a native object.
        sq_reseterror(v);
        CBaseObject* native = CSqScriptReference::FromInstance(m_pScripting, v, index);
        // Instances that stand for native objects are converted through reflection. Script-made
        // instances become null.
        if (native)
            target.AddAndOwn(Reflection::ToArgument(native, m_pScripting->GetScripting()));
        else
            target.AddNull();
        return true;
    }
    default:
        break;
    }
    // Tables, classes, generators, threads, weak references and the like travel as themselves.
    std::shared_ptr<CSqEnvironmentLink> link =
        m_pEnvironment ? m_pEnvironment->GetLink() : std::make_shared<CSqEnvironmentLink>();
    target.AddAndOwn(MakeStrong<CSqArgumentRef>(m_pScripting, link, object));
    return true;
}

bool CSqConverter::PushArgument(const CArgument* argument, HSQUIRRELVM v)
{
    // The top is remembered so that a failed push can drop any half-built arrays or tables.
    const SQInteger top = sq_gettop(v);
    if (Push(argument, v, 0))
        return true;
    // On failure the caller gets exactly one null above the original top, plus a raised error
    // carrying the message from Fail.
    sq_settop(v, top);
    sq_pushnull(v);
    sq_throwerror(v, m_error.c_str());
    return false;
}

void CSqConverter::PushFunction(CFunction* function, HSQUIRRELVM v)
{
    if (!function) {
        sq_pushnull(v);
        return;
    }
    // A Squirrel function that went through native code comes back to its own environment as itself.
    // Elsewhere it stays behind its native holder, so each call enters its environment and fails once
    // that environment is gone instead of running stopped code.
    if (auto* script = dynamic_cast<CSqFunction*>(function); script && script->GetEnvironment() &&
                                                             script->GetEnvironment() == m_pEnvironment &&
                                                             script->GetClosure().GetScripting() == m_pScripting) {
        script->GetClosure().Push(v);
        return;
    }
    SquirrelUtil::PushFunctionValue(v, function);
}

void CSqConverter::PushValueObject(ReflectedClass* cls, const CArgument* argument, HSQUIRRELVM v)
{
    // A class that has no Squirrel binding, or the lack of a class at all, yields null instead of
    // an instance.
    if (!cls || !m_pScripting->GetClassBinding(cls)) {
        sq_pushnull(v);
        return;
    }
    Strong<CBaseObject> object = Reflection::Construct(m_pScripting->GetScripting(), cls);
    if (!object) {
        sq_pushnull(v);
        return;
    }
    // The argument's own kind picks which component is stored. StoreValue skips the store when the
    // constructed object holds a different type.
    if (argument->IsVector2D()) {
        CVector2D vector;
        argument->ToVector2D(vector);
        StoreValue(object, vector);
    } else if (argument->IsVector3D()) {
        CVector3D vector;
        argument->ToVector3D(vector);
        StoreValue(object, vector);
    } else if (argument->IsMatrix4x4()) {
        CMatrix4x4 matrix;
        argument->ToMatrix4x4(matrix);
        StoreValue(object, matrix);
    }
    CSqScriptReference::PushReferenceable(m_pScripting, object, v);
}

bool CSqConverter::Push(const CArgument* argument, HSQUIRRELVM v, unsigned depth)
{
    if (!argument) {
        sq_pushnull(v);
        return true;
    }
    // Pushing draws on the same element budget as Create, so one converter used both ways shares a
    // single count.
    if (++m_uiElements > MaxElements)
        return Fail("Value too large to convert (more than %zu elements)", MaxElements);
    switch (argument->GetType()) {
    case ARGUMENT_BOOLEAN:
        sq_pushbool(v, argument->ToBoolean() ? SQTrue : SQFalse);
        return true;
    case ARGUMENT_STRING: {
        size_t length = 0;
        const char* text = argument->ToString(&length);
        sq_pushstring(v, text ? text : "", SQInteger(text ? length : 0));
        return true;
    }
    case ARGUMENT_INTEGER:
        sq_pushinteger(v, SQInteger(static_cast<const CArgumentInteger*>(argument)->GetValue()));
        return true;
    case ARGUMENT_LONGINTEGER:
        sq_pushinteger(v, SQInteger(static_cast<const CArgumentLongInteger*>(argument)->GetValue()));
        return true;
    case ARGUMENT_FLOAT:
        sq_pushfloat(v, static_cast<const CArgumentFloat*>(argument)->GetValue());
        return true;
    case ARGUMENT_DOUBLE: {
        // Doubles go through ToNumber into a float, so precision beyond float is lost.
        float value = 0.0f;
        argument->ToNumber(value);
        sq_pushfloat(v, value);
        return true;
    }
    case ARGUMENT_NETOBJECT:
    case ARGUMENT_OBJECT:
        CSqScriptReference::PushReferenceable(m_pScripting, argument->ToObject(), v);
        return true;
    case ARGUMENT_VECTOR2D:
        PushValueObject(m_pScripting->GetScripting()->GetGlobal()->GetVector2DClass(), argument, v);
        return true;
    case ARGUMENT_VECTOR3D:
        PushValueObject(m_pScripting->GetScripting()->GetGlobal()->GetVector3DClass(), argument, v);
        return true;
    case ARGUMENT_MATRIX4X4:
        PushValueObject(m_pScripting->GetScripting()->GetGlobal()->GetMatrix4x4Class(), argument, v);
        return true;
    case ARGUMENT_ARRAY: {
        if (depth >= MaxArgumentDepth)
            return Fail("Value nested too deeply to convert (more than %u levels)", MaxArgumentDepth);
        auto* array = static_cast<const CArgumentArray*>(argument);
        // Each element is pushed above the new array, then appended to the array at -2, which pops
        // the element.
        sq_newarray(v, 0);
        for (size_t i = 0; i < array->GetArrayCount(); ++i) {
            if (!Push(array->GetAt(i), v, depth + 1))
                return false;
            sq_arrayappend(v, -2);
        }
        return true;
    }
    case ARGUMENT_MAP: {
        if (depth >= MaxArgumentDepth)
            return Fail("Value nested too deeply to convert (more than %u levels)", MaxArgumentDepth);
        auto* map = static_cast<const CArgumentMap*>(argument);
        // Each entry pushes its key and value, and sq_newslot on the table at -3 pops both.
        sq_newtable(v);
        for (const auto& [name, value] : map->GetEntries()) {
            sq_pushstring(v, name.data(), SQInteger(name.size()));
            if (!Push(value.Get(), v, depth + 1))
                return false;
            sq_newslot(v, -3, SQFalse);
        }
        return true;
    }
    case ARGUMENT_FUNCTION:
        PushFunction(argument->ToFunction(), v);
        return true;
    case ARGUMENT_BYTES: {
        size_t length = 0;
        const uint8_t* data = argument->ToBytes(&length);
        // The created blob is left on the stack as the pushed value. If creation fails, the error
        // is cleared and null is pushed, and the push still counts as success.
        SQUserPointer memory = sqstd_createblob(v, SQInteger(length));
        if (!memory) {
            sq_reseterror(v);
            sq_pushnull(v);
            return true;
        }
        if (length > 0 && data)
            std::memcpy(memory, data, length);
        return true;
    }
    case ARGUMENT_SQREF: {
        auto* held = dynamic_cast<const CSqArgumentRef*>(argument);
        // A held value is pushed only into the scripting object that made it. A reference from
        // another scripting object becomes null.
        if (held && held->GetValue().GetScripting() == m_pScripting)
            held->GetValue().Push(v);
        else
            sq_pushnull(v);
        return true;
    }
    default:
        // Nil, undefined, four-component vectors, tables and other engines' values.
        sq_pushnull(v);
        return true;
    }
}

} // namespace Corvane3D
