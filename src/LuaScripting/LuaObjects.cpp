// Reflected classes as Lua: the userdata of native objects, their metamethods, and the class tables
// scripts construct objects with.

#include "LuaInternal.h"

#include "Engine/Scripting.h"

#include <cstdio>

namespace Corvane3D {

namespace {

// Each closure made by SetClosure carries its CLuaClass as light userdata in the first upvalue;
// this reads it back unchecked.
CLuaClass* ClassUpvalue(lua_State* L)
{
    return static_cast<CLuaClass*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The object of a method-style call, or an error naming what was expected.
tLuaObject* CheckObject(lua_State* L, int index, const CLuaClass* cls)
{
    // ToLuaObject returns null for anything but a tagged userdata with a native attached, so an
    // object whose native was released also fails here; luaL_error never returns.
    tLuaObject* object = ToLuaObject(L, index);
    if (!object)
        luaL_error(L, "%s expected, got %s", cls ? cls->GetName() : "object", luaL_typename(L, index));
    return object;
}

// The reflection tree is torn down before the engine: from then on nothing may reach into it.
void CheckAlive(lua_State* L, const CLuaClass* cls)
{
    CLuaScripting* engine = EngineOf(L);
    // GetReflectedClass turns null once Detach or OnBindingCleared has run, so this also catches a
    // binding cut off from its reflection.
    if (!cls->GetReflectedClass() || !engine || engine->GetScripting()->IsShuttingDown())
        luaL_error(L, "class %s is no longer available", cls->GetName());
}

// The __index of object userdata: a string key found in the flattened properties table calls that
// property's getter with index 1 as the object and no arguments; every other key, including
// non-string ones, is a raw look-up in the members table.
int ObjectIndex(lua_State* L)
{
    CLuaClass* cls = ClassUpvalue(L);
    CheckObject(L, 1, cls);
    if (lua_type(L, 2) == LUA_TSTRING) {
        cls->PushProperties(L);
        lua_pushvalue(L, 2);
        if (lua_rawget(L, -2) == LUA_TLIGHTUSERDATA) {
            CheckAlive(L, cls);
            auto* property = static_cast<ReflectedProperty*>(lua_touserdata(L, -1));
            // Leaves only object and key for the getter; the property stays reachable through the
            // C++ pointer, as the registry-held properties table keeps the entry.
            lua_settop(L, 2);
            return LuaUtil::CallNative(L, property->GetGetter(), property->GetPrivate(), 1, 0, 0);
        }
        // Restores object and key after a miss, so the members look-up below works on the same
        // indices.
        lua_settop(L, 2);
    }
    cls->PushMembers(L);
    lua_pushvalue(L, 2);
    // Members were flattened in Create, so there is no chain to follow: a missing name simply
    // gives nil.
    lua_rawget(L, -2);
    return 1;
}

// Only an existing writable property can be assigned; nothing is ever stored on the userdata
// itself, so any other key raises.
int ObjectNewIndex(lua_State* L)
{
    CLuaClass* cls = ClassUpvalue(L);
    CheckObject(L, 1, cls);
    // Pins object, key and value at 1 to 3, so the key text pushed next lands at 4.
    lua_settop(L, 3);
    // Kept on the stack while it is used.
    const char* name = luaL_tolstring(L, 2, nullptr);
    cls->PushProperties(L);
    lua_pushvalue(L, 2);
    // A non-string key skips the raw look-up; the message uses the key's text, so assigning obj[5]
    // reports property '5' not found.
    if (lua_type(L, 2) != LUA_TSTRING || lua_rawget(L, -2) != LUA_TLIGHTUSERDATA)
        return luaL_error(L, "property '%s' not found", name);
    CheckAlive(L, cls);
    auto* property = static_cast<ReflectedProperty*>(lua_touserdata(L, -1));
    if (property->IsReadOnly())
        return luaL_error(L, "property '%s' readonly", property->GetName());
    // Drops the text, the properties table and the pointer, so the value sits at index 3 as the
    // setter's single argument.
    lua_settop(L, 3);
    LuaUtil::CallNative(L, property->GetSetter(), property->GetPrivate(), 1, 3, 1);
    return 0;
}

int ObjectToString(lua_State* L)
{
    CLuaClass* cls = ClassUpvalue(L);
    CheckObject(L, 1, cls);
    CheckAlive(L, cls);
    // Create installs __tostring only when this hook can be called; liveness is checked first
    // because GetReflectedClass would be null after a detach.
    const ReflectedClass::Hook& hook = cls->GetReflectedClass()->GetToStringHook();
    lua_settop(L, 1);
    // No result at all, or a result that is neither string nor number, raises instead of handing
    // Lua a non-text.
    if (LuaUtil::CallNative(L, hook.m_Function, hook.m_pPrivate, 1, 0, 0) == 0 || !lua_isstring(L, -1))
        return luaL_error(L, "'__tostring' of %s gave no text", cls->GetName());
    return 1;
}

// Installed without Guarded. The native is cleared before Release, so a userdata finalised twice,
// or one already cleared by CLuaObjectRecord's destructor, returns early and the count drops once.
int ObjectGC(lua_State* L)
{
    auto* object = static_cast<tLuaObject*>(lua_touserdata(L, 1));
    if (!object || !object->m_pNative)
        return 0;
    CBaseObject* native = object->m_pNative;
    object->m_pNative = nullptr;
    --CLuaScripting::m_iUserDataCount;
    native->Release();
    return 0;
}

// Never raises on wrong input: a non-object first argument, or a second argument that is not a
// table whose real metatable carries ClassTag, gives false. For a Child derived from Base,
// obj:is_a(Base) is true through IsA's parent walk.
int ObjectIsA(lua_State* L)
{
    tLuaObject* object = ToLuaObject(L, 1);
    const CLuaClass* target = nullptr;
    if (lua_type(L, 2) == LUA_TTABLE && lua_getmetatable(L, 2)) {
        lua_rawgetp(L, -1, &LuaKeys::ClassTag);
        target = static_cast<const CLuaClass*>(lua_touserdata(L, -1));
    }
    lua_pushboolean(L, object && target && object->m_pClass->IsA(target));
    return 1;
}

// A method: the object comes first, the arguments after it.
int MethodCall(lua_State* L)
{
    // The ReflectedFunction placed in the upvalue by Create.
    auto* method = static_cast<const ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (EngineOf(L)->GetScripting()->IsShuttingDown())
        return luaL_error(L, "%s is no longer available", method->GetName());
    // Index 1 is the object, the arguments follow; obj:f(a, b) has top 3 and passes 2 arguments
    // starting at index 2.
    return LuaUtil::CallNative(L, method->GetFunction(), method->GetPrivate(), 1, 2, lua_gettop(L) - 1);
}

// The __call of a class metatable, so Class(a, b) arrives with the class table at 1 and a, b at 2
// and 3. It succeeds only with at least one result whose top is a wrapped object, which is
// returned.
int ClassConstruct(lua_State* L)
{
    CLuaClass* cls = ClassUpvalue(L);
    CheckAlive(L, cls);
    const ReflectedClass::Hook& constructor = cls->GetReflectedClass()->GetConstructor();
    // The class table itself comes first; it is no object, so the constructor gets no `this`.
    if (LuaUtil::CallNative(L, constructor.m_Function, constructor.m_pPrivate, 1, 2, lua_gettop(L) - 1) == 0 ||
        !ToLuaObject(L, -1))
        return luaL_error(L, "Constructor of %s failed!", cls->GetName());
    return 1;
}

// table must be an absolute index: two values are pushed before lua_setfield uses it.
void SetClosure(lua_State* L, int table, const char* name, lua_CFunction function, CLuaClass* cls)
{
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, table, name);
}

} // namespace

CLuaClass::CLuaClass(CLuaScripting* engine, ReflectedClass* reflected, CLuaClass* parent)
    : m_pEngine(engine), m_pReflected(reflected), m_pParent(parent)
{
    // snprintf truncates a name longer than the buffer and keeps it terminated; without a
    // reflected class the name is empty.
    std::snprintf(m_szName, sizeof(m_szName), "%s", reflected ? reflected->GetName() : "");
}

CLuaClass::~CLuaClass()
{
    Detach();
}

// Clears this binding's slot on the reflected class and drops the reflected pointer, so CheckAlive
// and Create's users fail from then on.
void CLuaClass::Detach()
{
    if (m_ppBinding) {
        *m_ppBinding = nullptr;
        m_ppBinding = nullptr;
    }
    m_pReflected = nullptr;
}

// Slot callback given to AddUserData in DefineClass: when the reflection side clears the slot, the
// binding forgets both slot and class but stays allocated in the engine's list.
void CLuaClass::OnBindingCleared(void** data)
{
    if (auto* cls = static_cast<CLuaClass*>(*data)) {
        cls->m_ppBinding = nullptr;
        cls->m_pReflected = nullptr;
    }
    *data = nullptr;
}

// Walks from this class through its parents: a class is A of itself, and a null other is never
// matched.
bool CLuaClass::IsA(const CLuaClass* other) const
{
    for (const CLuaClass* cls = this; cls; cls = cls->m_pParent) {
        if (cls == other)
            return true;
    }
    return false;
}

// Fills four registry-held tables: members, properties, object metatable and class metatable. A
// parent must have been created before, since its members and properties are copied; the stack
// ends where it began.
void CLuaClass::Create(lua_State* L)
{
    luaL_checkstack(L, 8, "class");
    const std::shared_ptr<CLuaStateHandle>& handle = m_pEngine->GetHandle();

    // Methods, inherited ones first so that a class's own override them.
    lua_newtable(L);
    const int members = lua_gettop(L);
    if (m_pParent) {
        m_pParent->PushMembers(L);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // Copies the key and slips it under the value, so lua_rawset consumes the pair while
            // the original key stays for lua_next.
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, members);
        }
        lua_pop(L, 1);
    }
    for (const auto& function : m_pReflected->GetFunctions()) {
        lua_pushlightuserdata(L, function.get());
        lua_pushcclosure(L, &LuaUtil::Guarded<MethodCall>, 1);
        // A nameless function is stored under an empty name; a later function or an own method
        // replaces an inherited one of the same name.
        lua_setfield(L, members, function->GetName() ? function->GetName() : "");
    }
    // is_a and __name are written after the reflected functions, so they win over a reflected
    // method of the same name.
    lua_pushcfunction(L, &LuaUtil::Guarded<ObjectIsA>);
    lua_setfield(L, members, "is_a");
    lua_pushstring(L, m_szName);
    lua_setfield(L, members, "__name");
    m_Members.Set(handle, L, members);

    // Properties by name, the nearest class's first.
    lua_newtable(L);
    const int properties = lua_gettop(L);
    if (m_pParent) {
        m_pParent->PushProperties(L);
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, properties);
        }
        lua_pop(L, 1);
    }
    // Own properties replace inherited ones of the same name.
    for (const auto& property : m_pReflected->GetProperties()) {
        lua_pushlightuserdata(L, property.get());
        lua_setfield(L, properties, property->GetName());
    }
    m_Properties.Set(handle, L, properties);

    // The metatable of the objects' userdata, out of scripts' reach.
    lua_createtable(L, 0, 8);
    const int metatable = lua_gettop(L);
    // Both closures use this class's flattened tables; __metatable false makes getmetatable on an
    // object return false; ClassTag marks the userdata for ToLuaObject.
    SetClosure(L, metatable, "__index", &LuaUtil::Guarded<ObjectIndex>, this);
    SetClosure(L, metatable, "__newindex", &LuaUtil::Guarded<ObjectNewIndex>, this);
    lua_pushcfunction(L, ObjectGC);
    lua_setfield(L, metatable, "__gc");
    if (m_pReflected->GetToStringHook().CanCall())
        SetClosure(L, metatable, "__tostring", &LuaUtil::Guarded<ObjectToString>, this);
    lua_pushstring(L, m_szName);
    lua_setfield(L, metatable, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, metatable, "__metatable");
    lua_pushlightuserdata(L, this);
    lua_rawsetp(L, metatable, &LuaKeys::ClassTag);
    m_Metatable.Set(handle, L, metatable);

    // The metatable of the class tables: methods to read, the constructor to call.
    lua_createtable(L, 0, 4);
    const int classMetatable = lua_gettop(L);
    // Class.method reads reach the same closures objects use.
    lua_pushvalue(L, members);
    lua_setfield(L, classMetatable, "__index");
    // Only constructable classes get __call; calling another class table raises Lua's usual call
    // error.
    if (m_pReflected->IsConstructable())
        SetClosure(L, classMetatable, "__call", &LuaUtil::Guarded<ClassConstruct>, this);
    lua_pushboolean(L, 0);
    lua_setfield(L, classMetatable, "__metatable");
    lua_pushlightuserdata(L, this);
    lua_rawsetp(L, classMetatable, &LuaKeys::ClassTag);
    m_ClassMetatable.Set(handle, L, classMetatable);
    // Pops all four tables pushed since entry.
    lua_settop(L, members - 1);
}

// Each call makes a fresh empty table sharing the single class metatable; PushClassTable caches
// them per environment.
void CLuaClass::PushNewClassTable(lua_State* L) const
{
    lua_newtable(L);
    m_ClassMetatable.Push(L);
    lua_setmetatable(L, -2);
}

tLuaObject* ToLuaObject(lua_State* L, int index)
{
    // lua_touserdata also answers for light userdata, hence the type check below.
    auto* object = static_cast<tLuaObject*>(lua_touserdata(L, index));
    if (!object || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    const bool tagged = lua_rawgetp(L, -1, &LuaKeys::ClassTag) == LUA_TLIGHTUSERDATA;
    // Removes metatable and tag value, leaving the stack as it was.
    lua_pop(L, 2);
    return tagged && object->m_pNative ? object : nullptr;
}

// While a native's userdata is in the weak Objects table the same userdata is pushed again, so
// scripts can compare objects by identity. A null native or one without a binding class pushes
// nil; the stack always grows by one.
void PushObject(lua_State* L, CLuaScripting* engine, CBaseObject* native)
{
    if (!native) {
        lua_pushnil(L);
        return;
    }
    luaL_checkstack(L, 4, "object");
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaKeys::Objects);
    const int objects = lua_gettop(L);
    if (lua_rawgetp(L, objects, native) == LUA_TUSERDATA) {
        auto* existing = static_cast<tLuaObject*>(lua_touserdata(L, -1));
        // A cached userdata whose native was already cleared is not reused; a fresh one replaces
        // the entry at 311.
        if (existing->m_pNative == native) {
            lua_remove(L, objects);
            return;
        }
    }
    lua_pop(L, 1);
    CLuaClass* cls = engine->GetClass(native->GetReflectedClass());
    if (!cls) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    const uint32_t engineId = engine->GetEngineIdValue();
    // One CLuaObjectRecord per engine on the native, whose destructor cuts the userdata loose if
    // the native dies first.
    if (!dynamic_cast<CLuaObjectRecord*>(native->GetUserData(engineId)))
        native->SetUserData(engineId, std::make_unique<CLuaObjectRecord>(engine->GetHandle(), native));
    auto* object = static_cast<tLuaObject*>(lua_newuserdata(L, sizeof(tLuaObject)));
    // Kept null until the end, so ToLuaObject and ObjectGC treat a half-built userdata as empty.
    object->m_pNative = nullptr;
    object->m_pClass = cls;
    cls->PushObjectMetatable(L);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, objects, native);
    // Taken only once nothing more can fail, so the finaliser always has it to give back.
    native->AddRef();
    object->m_pNative = native;
    ++CLuaScripting::m_iUserDataCount;
    // Removes the Objects table below, leaving the userdata on top.
    lua_remove(L, objects);
}

CLuaObjectRecord::~CLuaObjectRecord()
{
    // Normally every userdata has given its reference back before the object dies. An object
    // destroyed by force leaves its userdata behind: it must forget the object.
    if (!m_pHandle->IsLive())
        return;
    lua_State* L = m_pHandle->m_pState;
    if (!lua_checkstack(L, 3))
        return;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaKeys::Objects);
    if (lua_rawgetp(L, -1, m_pNative) == LUA_TUSERDATA) {
        auto* object = static_cast<tLuaObject*>(lua_touserdata(L, -1));
        // The count drops only for a userdata still attached; one already finalised by ObjectGC is
        // skipped.
        if (object->m_pNative == m_pNative) {
            object->m_pNative = nullptr;
            --CLuaScripting::m_iUserDataCount;
        }
        // Assigning nil to a present key never allocates.
        lua_pushnil(L);
        lua_rawsetp(L, -3, m_pNative);
    }
    // lua_rawgetp always pushes a value, so both branches pop exactly that value and the Objects
    // table.
    lua_pop(L, 2);
}

namespace LuaUtil {

// One class table per class per environment, keyed in classTables by binding address, so a shared
// parent is built once and every child's _base points at it. Leaves one table on the stack; for C
// derived from B derived from A, C's _base is B and B's is A.
void PushClassTable(lua_State* L, CLuaClass* cls, int classTables)
{
    luaL_checkstack(L, 4, "class");
    if (lua_rawgetp(L, classTables, cls) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    cls->PushNewClassTable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, classTables, cls);
    if (CLuaClass* parent = cls->GetParent()) {
        PushClassTable(L, parent, classTables);
        lua_setfield(L, -2, "_base");
    }
}

} // namespace LuaUtil
} // namespace Corvane3D
