/*
 * Converts values between the Lua stack and the engine's CArgument tree. Create reads the value at
 * a stack index; for tables it goes through CreateTable, which bounds the depth and keeps a path
 * of ancestors to reject a table inside itself. Create wraps Lua functions and coroutines as
 * registry references. Push does the reverse. It rebuilds arrays and maps as tables, and vectors
 * and matrices as new reflected objects. A function is pushed either as itself or as a
 * native-backed closure. Both directions raise Lua errors on bad input, so they run inside a
 * protected call.
 */
#include "LuaInternal.h"

#include "Engine/ObjectValue.h"
#include "Engine/Reflection.h"
#include "Engine/Scripting.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace Corvane3D {

namespace {

// Writes value only if object is a value holder of exactly that type; any other object is left
// unchanged.
template <typename T>
void StoreValue(CBaseObject* object, const T& value)
{
    if (auto* holder = dynamic_cast<CObjectValue<T>*>(object))
        holder->Value() = value;
}

} // namespace

Strong<CArgument> CLuaConverter::Create(int index, unsigned depth)
{
    CountElement();
    // Made absolute because recursion and key copies push onto the stack, which would shift a
    // negative index.
    index = lua_absindex(m_L, index);
    switch (lua_type(m_L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        return MakeStrong<CArgument>(ARGUMENT_NIL);
    case LUA_TBOOLEAN:
        return MakeStrong<CArgumentBoolean>(lua_toboolean(m_L, index) != 0);
    case LUA_TLIGHTUSERDATA:
        // Light userdata has no engine meaning and arrives as undefined rather than nil.
        return MakeStrong<CArgument>(ARGUMENT_UNDEFINED);
    case LUA_TNUMBER: {
        if (lua_isinteger(m_L, index)) {
            const lua_Integer value = lua_tointeger(m_L, index);
            // 2147483647 itself travels as a long integer; every value outside 32 bits keeps all its
            // bits instead of being cut to the low ones.
            if (value >= std::numeric_limits<int32_t>::min() && value < std::numeric_limits<int32_t>::max())
                return MakeStrong<CArgumentInteger>(int32_t(value));
            return MakeStrong<CArgumentLongInteger>(int64_t(value));
        }
        // Floats, even integral ones such as 2.0, become doubles; only Lua's integer subtype takes
        // the integer paths.
        return MakeStrong<CArgumentDouble>(double(lua_tonumber(m_L, index)));
    }
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(m_L, index, &length);
        // The explicit length keeps embedded zero bytes.
        return MakeStrong<CArgumentString>(text, length);
    }
    case LUA_TTABLE:
        return CreateTable(index, depth);
    case LUA_TFUNCTION:
        return CreateFunction(index);
    case LUA_TUSERDATA: {
        // Only userdata that are bound engine objects convert; any other userdata becomes nil.
        if (tLuaObject* object = ToLuaObject(m_L, index))
            return Reflection::ToArgument(object->m_pNative, m_pEngine->GetScripting());
        return MakeStrong<CArgument>(ARGUMENT_NIL);
    }
    default:
        // Coroutines: carried as a reference to themselves.
        return MakeStrong<CLuaArgumentRef>(m_pEngine->GetHandle(), m_L, index);
    }
}

namespace {

// Types that Push emits as a single value with no nested content.
bool IsOneSlot(const CArgument& argument)
{
    switch (argument.GetType()) {
    case ARGUMENT_NIL:
    case ARGUMENT_UNDEFINED:
    case ARGUMENT_BOOLEAN:
    case ARGUMENT_INTEGER:
    case ARGUMENT_LONGINTEGER:
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE:
        return true;
    default:
        return false;
    }
}

} // namespace

// A table with a non-zero raw length becomes an array of elements 1..length; any other table
// becomes a map. For example, {10, 20, n = 3} has length 2 and converts as a two-element array
// without n, while {n = 3} becomes a map.
Strong<CArgument> CLuaConverter::CreateTable(int index, unsigned depth)
{
    // m_Path holds one ancestor per level, so this check must come before m_Path[depth] is
    // written.
    if (depth >= MaxArgumentDepth)
        luaL_error(m_L, "Value nested too deeply to convert (more than %d levels)", int(MaxArgumentDepth));
    const void* table = lua_topointer(m_L, index);
    // Only the current chain of ancestors is compared. A table reached twice by sibling keys
    // converts twice; only a table nested inside itself is refused.
    for (unsigned i = 0; i < depth; ++i) {
        if (m_Path[i] == table)
            luaL_error(m_L, "Value contains itself and cannot be converted");
    }
    m_Path[depth] = table;
    // Room for the key, the value and the key copy pushed while walking.
    luaL_checkstack(m_L, 4, "table conversion");
    const lua_Unsigned length = lua_rawlen(m_L, index);
    if (length > 0) {
        if (length > MaxElements)
            luaL_error(m_L, "Value too large to convert (more than %d elements)", int(MaxElements));
        auto array = MakeStrong<CArgumentArray>(size_t(length));
        for (lua_Unsigned i = 1; i <= length; ++i) {
            lua_rawgeti(m_L, index, lua_Integer(i));
            Strong<CArgument> element = Create(-1, depth + 1);
            // An element that fails to convert keeps its place as undefined, so the later indices
            // stay aligned.
            array->AddAndOwn(element ? std::move(element) : MakeStrong<CArgument>(ARGUMENT_UNDEFINED));
            lua_pop(m_L, 1);
        }
        return array;
    }
    auto map = MakeStrong<CArgumentMap>();
    lua_pushnil(m_L);
    while (lua_next(m_L, index)) {
        const int keyType = lua_type(m_L, -2);
        // Keys of other types, such as booleans, tables and functions, are skipped together with
        // their values.
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
            Strong<CArgument> value = Create(-1, depth + 1);
            // The key is read from a copy: reading a number as text in place would break the walk.
            lua_pushvalue(m_L, -2);
            size_t length = 0;
            // Number keys turn into their text, so a key of 3 becomes "3" and map keys are always
            // strings.
            const char* key = lua_tolstring(m_L, -1, &length);
            // A value that failed to convert drops its key.
            if (value)
                map->Set(std::string_view(key, length), std::move(value));
            lua_pop(m_L, 1);
        }
        lua_pop(m_L, 1);
    }
    return map;
}

// A closure made by PushFunctionValue unwraps to its native, so wrappers do not stack up. Any
// other Lua function is held by reference together with the current environment.
Strong<CArgument> CLuaConverter::CreateFunction(int index)
{
    if (CFunction* native = LuaUtil::GetFunctionValueTarget(m_L, index))
        return MakeStrong<CArgumentFunction>(native);
    auto function = MakeStrong<CLuaFunction>(m_pEngine, m_pEngine->GetCurrentEnvironment(), m_L, index);
    return MakeStrong<CArgumentFunction>(function.Get());
}

// Builds a fresh object of the reflected class and copies the vector or matrix into it. Scripts
// get nil when the class is missing or not bound in this engine.
void CLuaConverter::PushValueObject(ReflectedClass* cls, const CArgument* argument)
{
    if (!cls || !m_pEngine->GetClass(cls)) {
        lua_pushnil(m_L);
        return;
    }
    Strong<CBaseObject> object = Reflection::Construct(m_pEngine->GetScripting(), cls);
    // A failed construction raises a Lua error carrying the converter's error text.
    if (!object)
        luaL_error(m_L, "%s", GetError());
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
    PushObject(m_L, m_pEngine, object);
}

// Pushes exactly one value for argument. Arrays and maps recurse with depth one level deeper.
void CLuaConverter::Push(const CArgument* argument, unsigned depth)
{
    // A native's own result (depth 0) that takes one slot needs no check: a C function always
    // has room for a few values.
    if (depth > 0 || !argument || !IsOneSlot(*argument))
        luaL_checkstack(m_L, 4, "value conversion");
    if (!argument) {
        lua_pushnil(m_L);
        return;
    }
    // Checked after the null case, so a null argument at any depth still pushes nil.
    if (depth > MaxArgumentDepth)
        luaL_error(m_L, "Value nested too deeply to convert (more than %d levels)", int(MaxArgumentDepth));
    switch (argument->GetType()) {
    case ARGUMENT_BOOLEAN:
        lua_pushboolean(m_L, argument->ToBoolean());
        return;
    case ARGUMENT_STRING:
    case ARGUMENT_BYTES: {
        size_t length = 0;
        const char* text = argument->IsBytes() ? reinterpret_cast<const char*>(argument->ToBytes(&length))
                                               : argument->ToString(&length);
        // Null text pushes an empty string rather than nil.
        lua_pushlstring(m_L, text ? text : "", text ? length : 0);
        return;
    }
    case ARGUMENT_INTEGER:
        lua_pushinteger(m_L, lua_Integer(static_cast<const CArgumentInteger*>(argument)->GetValue()));
        return;
    case ARGUMENT_LONGINTEGER:
        lua_pushinteger(m_L, lua_Integer(static_cast<const CArgumentLongInteger*>(argument)->GetValue()));
        return;
    case ARGUMENT_FLOAT:
        lua_pushnumber(m_L, lua_Number(static_cast<const CArgumentFloat*>(argument)->GetValue()));
        return;
    case ARGUMENT_DOUBLE:
        lua_pushnumber(m_L, lua_Number(static_cast<const CArgumentDouble*>(argument)->GetValue()));
        return;
    case ARGUMENT_NETOBJECT:
    case ARGUMENT_OBJECT:
        PushObject(m_L, m_pEngine, argument->ToObject());
        return;
    case ARGUMENT_VECTOR2D:
        PushValueObject(m_pEngine->GetScripting()->GetGlobal()->GetVector2DClass(), argument);
        return;
    case ARGUMENT_VECTOR3D:
        PushValueObject(m_pEngine->GetScripting()->GetGlobal()->GetVector3DClass(), argument);
        return;
    case ARGUMENT_MATRIX4X4:
        PushValueObject(m_pEngine->GetScripting()->GetGlobal()->GetMatrix4x4Class(), argument);
        return;
    case ARGUMENT_LUAREF:
        if (auto* reference = dynamic_cast<const CLuaArgumentRef*>(argument))
            reference->Push(m_L, m_pEngine);
        else
            lua_pushnil(m_L);
        return;
    case ARGUMENT_JSVALUE:
    case ARGUMENT_SQREF: {
        // Another engine's object arrives as its plain data (a map or an array), or as nil.
        Strong<CArgument> plain = static_cast<const CArgumentScriptRef*>(argument)->ToPlainValue();
        if (!plain)
            luaL_error(m_L, "%s", GetError());
        Push(plain, depth);
        return;
    }
    case ARGUMENT_ARRAY: {
        auto* array = static_cast<const CArgumentArray*>(argument);
        const size_t count = array->GetArrayCount();
        // The size hint is capped at 2^24 slots. Larger arrays still receive every element; the
        // table grows as it fills.
        lua_createtable(m_L, int(std::min<size_t>(count, 1u << 24)), 0);
        for (size_t i = 0; i < count; ++i) {
            Push(array->GetAt(i), depth + 1);
            // Lua indices are 1-based, so element 0 lands at t[1].
            lua_rawseti(m_L, -2, lua_Integer(i + 1));
        }
        return;
    }
    case ARGUMENT_MAP: {
        auto* map = static_cast<const CArgumentMap*>(argument);
        lua_createtable(m_L, 0, int(std::min<size_t>(map->GetMapCount(), 1u << 24)));
        for (const auto& [name, value] : map->GetEntries()) {
            lua_pushlstring(m_L, name.data(), name.size());
            Push(value.Get(), depth + 1);
            lua_rawset(m_L, -3);
        }
        return;
    }
    case ARGUMENT_FUNCTION: {
        CFunction* function = argument->ToFunction();
        if (!function) {
            lua_pushnil(m_L);
            return;
        }
        // A Lua function comes back as itself to code of its own environment. Any other code gets a
        // function that calls it through native code, as its own resource, and not at all once that
        // resource has stopped.
        auto* script = dynamic_cast<CLuaFunction*>(function);
        if (script && script->GetReference().GetEngine() == m_pEngine && script->GetEnvironment() &&
            !script->GetEnvironment()->IsDestroyed() &&
            script->GetEnvironment() == m_pEngine->GetCurrentEnvironment()) {
            script->GetReference().Push(m_L);
            return;
        }
        // The closure holds its own reference to the native for as long as Lua keeps it.
        LuaUtil::PushFunctionValue(m_L, function);
        return;
    }
    default:
        // Nil, undefined, tables, four-component vectors and other engines' references.
        lua_pushnil(m_L);
        return;
    }
}

} // namespace Corvane3D
