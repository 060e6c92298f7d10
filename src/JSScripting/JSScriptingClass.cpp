/*
 * Exposes reflected native classes and namespaces to SpiderMonkey scripts. Initialise gives each
 * CJSScriptingClass two objects. One is a prototype whose reserved slot 0 holds a CJSReferenceable
 * record. The other is a constructor whose slot 0 points back at the class. The parent class must
 * be initialised first, because its prototype becomes the new prototype's proto. Reflected
 * functions and properties become native function objects that carry their ReflectedFunction or
 * ReflectedProperty in slot 0. Calls on them go through CallReflected, which converts the
 * arguments, runs the native with a CNativeState and converts its first result back.
 * DefineNamespace installs constructors, statics and nested namespace objects on a target object.
 */
#include "JSInternal.h"

#include "Engine/Assert.h"
#include "Engine/Scripting.h"

#include <string>

namespace Corvane3D {

// Supplies the class hooks shared by bound classes; the constructor below installs them in the
// record's JSClass.
const JSClassOps* GetReferenceableClassOps();

namespace {

// How many script arguments CallReflected converts: all of them for functions, none for getters,
// and only the assigned value for setters.
enum class eArguments { All, None, First };

// Reads the called function's name for error messages. The result is empty when the callee has no
// function or no id, or when its id cannot be converted. In that last case the pending conversion
// exception is dropped so the caller can raise its own error.
std::string CalleeName(JSContext* cx, const JS::CallArgs& args)
{
    std::string name;
    if (JSFunction* function = JS_GetObjectFunction(&args.callee())) {
        JS::RootedString id(cx, JS_GetFunctionId(function));
        if (id && !JSUtil::StringToUTF8(cx, id, name))
            JS_ClearPendingException(cx);
    }
    return name;
}

// The native call protocol: the script arguments become argument values, the native runs with
// the calling environment's resource (and, for methods, the receiver's native object), and its
// first result becomes the script's result. Failures surface as script errors.
bool CallReflected(JSContext* cx, const JS::CallArgs& args, const ScriptFunction& function, void* privateData,
                   bool thisCall, eArguments passed)
{
    CJSScripting* scripting = GetEngine(cx);
    CJSScriptEnvironment* environment = scripting->GetCurrentEnvironment();
    // The guard lives in this frame, so any realm that EnterCallerRealm enters stays entered until
    // CallReflected returns.
    mozilla::Maybe<JSAutoRealm> realm;
    EnterCallerRealm(cx, environment, realm);

    const unsigned count = passed == eArguments::All ? args.length() : passed == eArguments::First ? 1 : 0;
    CJSConverter converter(cx, scripting, environment);
    Strong<CArgumentArray> arguments = converter.ConvertCallArguments(args, count);
    if (!arguments)
        return false;
    // The native sees the resource of the current environment, or none when no environment is
    // current.
    CNativeState state(scripting->GetScripting(), environment ? environment->m_pResource : nullptr, arguments);
    // The receiver stays alive for the call even if the native drops the last other reference.
    Strong<CBaseObject> self;
    if (thisCall) {
        // Only objects whose record holds a native count as receivers. The prototype's own record
        // has no native, so calling a method on the prototype itself also lands in the error
        // below.
        CJSReferenceable* record =
            args.thisv().isObject() ? CJSReferenceable::FromObject(&args.thisv().toObject()) : nullptr;
        if (!record || !record->GetNative()) {
            const std::string name = CalleeName(cx, args);
            return JSUtil::ThrowError(cx, "'%s' called on an object that does not implement interface %s.",
                                      name.c_str(), scripting->GetRootClass()->GetName());
        }
        self = record->GetNative();
        state.SetThis(self);
    }
    const bool result = function.Call(&state, int(arguments->GetArrayCount()), privateData);
    // A native must return false exactly when it has recorded an error. A mismatch is reported as
    // an assertion, and the call then goes on to the normal result handling.
    if (result == state.HasError())
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "bResult != State.m_bHasError");
    if (!NativeCallSucceeded(cx, scripting, state, result))
        return false;
    // The native's return value is converted into the script's result only after the success
    // check.
    return converter.SetCallResult(state, args.rval());
}

// Reads the ReflectedFunction that NewMemberFunction stored in the callee's reserved slot 0. This
// holds only for function objects made by RegisterJSFunction.
const ReflectedFunction* FunctionOf(const JS::CallArgs& args)
{
    return static_cast<const ReflectedFunction*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
}

// Same as FunctionOf, but for accessor objects made by RegisterJSProperty, whose slot 0 holds a
// ReflectedProperty.
const ReflectedProperty* PropertyOf(const JS::CallArgs& args)
{
    return static_cast<const ReflectedProperty*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
}

// Reflected functions and property accessors; `ThisCall` for those of instances (not of the class).
template <bool ThisCall>
bool MethodFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ReflectedFunction* function = FunctionOf(args);
    return CallReflected(cx, args, function->GetFunction(), function->GetPrivate(), ThisCall, eArguments::All);
}

template <bool ThisCall>
bool MethodGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ReflectedProperty* property = PropertyOf(args);
    return CallReflected(cx, args, property->GetGetter(), property->GetPrivate(), ThisCall, eArguments::None);
}

template <bool ThisCall>
bool MethodSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ReflectedProperty* property = PropertyOf(args);
    // The native's result is discarded, so a setter call always yields undefined.
    if (!CallReflected(cx, args, property->GetSetter(), property->GetPrivate(), ThisCall, eArguments::First))
        return false;
    args.rval().setUndefined();
    return true;
}

// `new Class(...)`, also reached through `super(...)` from a script class that extends it.
bool MethodConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    CJSScripting* scripting = GetEngine(cx);
    // Slot 0 of the constructor holds the class set in Initialise. Once Detach or OnBindingCleared
    // has cleared m_pReflected, the constructor throws instead of building an object.
    auto* cls = static_cast<CJSScriptingClass*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
    ReflectedClass* reflected = cls ? cls->GetReflectedClass() : nullptr;
    if (!reflected)
        return JSUtil::ThrowError(cx, "Illegal constructor.");
    // A plain call such as `Foo()` is refused, so newTarget below is always an object.
    if (!args.isConstructing())
        return JSUtil::ThrowError(cx, "Constructor %s requires 'new'", reflected->GetName());
    const ReflectedClass::Hook& constructor = reflected->GetConstructor();
    if (!constructor.CanCall())
        return JSUtil::ThrowError(cx, "Illegal constructor.");
    // newTarget differs from the callee only when a script subclass arrives through super(). For
    // example, with `class B extends A`, newTarget is B while the callee is A.
    const bool derived = &args.newTarget().toObject() != &args.callee();
    // The prototype is taken from newTarget, so a subclass instance inherits B.prototype while
    // still using this class's JSClass and reserved slot.
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, cls->GetJSClass(), args));
    if (!object)
        return false;

    CJSScriptEnvironment* environment = scripting->GetCurrentEnvironment();
    CJSConverter converter(cx, scripting, environment);
    Strong<CArgumentArray> arguments = converter.ConvertCallArguments(args, args.length());
    if (!arguments)
        return false;
    CNativeState state(scripting->GetScripting(), environment ? environment->m_pResource : nullptr, arguments);
    // There is no receiver here. The native constructor must return the new native object as its
    // first result.
    const bool result = constructor.m_Function.Call(&state, int(arguments->GetArrayCount()), constructor.m_pPrivate);
    if (!NativeCallSucceeded(cx, scripting, state, result))
        return false;
    const CArgument* first = state.GetReturnValue().GetAt(0);
    CBaseObject* native = first && first->IsObject() ? first->ToObject() : nullptr;
    // The binding comes from the returned native's own reflected class, which need not be the
    // class whose constructor ran.
    CJSScriptingClass* binding = native ? scripting->GetClass(native->GetReflectedClass()) : nullptr;
    if (!binding)
        return JSUtil::ThrowError(cx, "Constructor failed!");
    // From here on, the script object's reserved slot points at the record binding it to the
    // native.
    CJSReferenceable* record = binding->Set(object, native);
    if (!record)
        return JSUtil::ThrowError(cx, "CJSScriptingClass::Set returned null!");
    // Instances of script subclasses take the properties their own class gives them.
    if (derived)
        record->SetSealed(false);
    args.rval().setObject(*object);
    return true;
}

JSObject* NewMemberFunction(JSContext* cx, JSNative native, unsigned arity, const std::string& name,
                            const void* member)
{
    JSFunction* function = js::NewFunctionWithReserved(cx, native, arity, 0, name.c_str());
    if (!function)
        return nullptr;
    JSObject* object = JS_GetFunctionObject(function);
    js::SetFunctionNativeReserved(object, 0, JS::PrivateValue(const_cast<void*>(member)));
    return object;
}

} // namespace

// Fills in the record's JSClass: one reserved slot for the CJSReferenceable pointer, finalisation
// on the foreground thread, and the shared referenceable hooks. The class name points into the
// record's own name buffer.
CJSScriptingClass::CJSScriptingClass(CJSScripting* scripting, ReflectedClass* reflected, CJSClass* record)
    : m_pScripting(scripting), m_pReflected(reflected), m_pRecord(record)
{
    m_pRecord->m_pScripting = scripting;
    m_pRecord->m_Class.name = m_pRecord->m_szName;
    m_pRecord->m_Class.flags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;
    m_pRecord->m_Class.cOps = GetReferenceableClassOps();
}

CJSScriptingClass::~CJSScriptingClass()
{
    // Detaching first makes whoever holds m_ppBinding stop pointing at this class before it is
    // gone.
    Detach();
}

JSObject* CJSScriptingClass::GetPrototype() const
{
    return m_pPrototype ? m_pPrototype->GetObject() : nullptr;
}

JSObject* CJSScriptingClass::GetConstructor() const
{
    return m_pConstructor ? m_pConstructor->get() : nullptr;
}

// Nulls the outside pointer that refers back to this class, then drops the reflected class. After
// that, constructors and RegisterMembers treat the class as gone. A second call changes nothing
// more, because m_ppBinding is already null.
void CJSScriptingClass::Detach()
{
    if (m_ppBinding) {
        *m_ppBinding = nullptr;
        m_ppBinding = nullptr;
    }
    m_pReflected = nullptr;
}

// Releases the persistent root of the constructor; GetConstructor returns null afterwards and
// DefineGlobals fails.
void CJSScriptingClass::Unroot()
{
    m_pConstructor.reset();
}

// Runs when the binding is cleared from the other side. The class forgets the slot without writing
// through it, and then the slot itself is nulled.
void CJSScriptingClass::OnBindingCleared(void** data)
{
    if (auto* cls = static_cast<CJSScriptingClass*>(*data)) {
        cls->m_ppBinding = nullptr;
        cls->m_pReflected = nullptr;
    }
    *data = nullptr;
}

// Without a parent, the realm's Object.prototype becomes the proto. With a parent that has no
// prototype yet, this fails with "no parent prototype".
bool CJSScriptingClass::Initialise(CJSScriptingClass* parent)
{
    JSContext* cx = m_pScripting->GetContext();
    JS::RootedObject parentPrototype(cx);
    if (parent) {
        parentPrototype = parent->GetPrototype();
        if (!parentPrototype) {
            JS_ReportErrorASCII(cx, "no parent prototype");
            return false;
        }
    } else {
        parentPrototype = JS::GetRealmObjectPrototype(cx);
        if (!parentPrototype)
            return false;
    }
    JS::RootedObject prototype(cx, JS_NewObjectWithGivenProto(cx, GetJSClass(), parentPrototype));
    if (!prototype)
        return false;
    // The prototype object owns its record; its finaliser frees it.
    auto record = std::make_unique<CJSReferenceable>(m_pScripting, this, prototype, nullptr, false);
    m_pPrototype = record.get();
    JS::SetReservedSlot(prototype, 0, JS::PrivateValue(record.release()));
    // Open while the class is being defined.
    m_pPrototype->SetSealed(false);

    JSFunction* function = js::NewFunctionWithReserved(cx, MethodConstruct, 0, JSFUN_CONSTRUCTOR, GetName());
    if (!function)
        return false;
    JS::RootedObject constructor(cx, JS_GetFunctionObject(function));
    // MethodConstruct finds this class again through this slot.
    js::SetFunctionNativeReserved(constructor, 0, JS::PrivateValue(this));
    if (!JS_LinkConstructorAndPrototype(cx, constructor, prototype))
        return false;
    // Rooted so the constructor outlives garbage collections until Unroot releases it.
    m_pConstructor = std::make_unique<JS::PersistentRootedObject>(cx, constructor);

    const bool registered = RegisterMembers();
    // Resealed whether or not registration succeeded, so a failed class is not left open.
    m_pPrototype->SetSealed(true);
    if (!registered)
        return false;
    // Prototypes and constructors are shared by every environment: frozen, no script can change
    // what another script sees.
    return JS_FreezeObject(cx, prototype) && JS_FreezeObject(cx, constructor);
}

// Installs reflected functions and properties on the prototype as instance members. With no
// reflected class there is nothing to add, which counts as success.
bool CJSScriptingClass::RegisterMembers()
{
    if (!m_pReflected)
        return true;
    JSContext* cx = m_pScripting->GetContext();
    JS::RootedObject prototype(cx, GetPrototype());
    for (const auto& function : m_pReflected->GetFunctions()) {
        if (!JSUtil::RegisterJSFunction(cx, prototype, function.get(), false))
            return false;
    }
    for (const auto& property : m_pReflected->GetProperties()) {
        if (!JSUtil::RegisterJSProperty(cx, prototype, property.get(), property->GetName(), false))
            return false;
    }
    // Vectors read and write their components by index as well.
    const ReflectedNamespace* root = m_pScripting->GetScripting()->GetGlobal();
    const char* const* components = nullptr;
    static constexpr const char* kTwo[] = {"x", "y", nullptr};
    static constexpr const char* kThree[] = {"x", "y", "z", nullptr};
    if (m_pReflected == root->GetVector2DClass())
        components = kTwo;
    else if (m_pReflected == root->GetVector3DClass())
        components = kThree;
    // Each component is registered a second time under its index. For example, Vector3D's x, y and
    // z also appear as "0", "1" and "2", with the same getter and setter. A component the class
    // lacks is skipped.
    for (size_t i = 0; components && components[i]; ++i) {
        const ReflectedProperty* property = m_pReflected->GetProperty(components[i]);
        if (property && !JSUtil::RegisterJSProperty(cx, prototype, property, std::to_string(i).c_str(), false))
            return false;
    }
    return true;
}

// Binds a script object to a native. The native's first binding for this engine is primary and is
// stored in the native's user data, which then owns the record. Later bindings of the same native
// are owned by their script object.
CJSReferenceable* CJSScriptingClass::Set(JS::HandleObject object, CBaseObject* native)
{
    if (!object || !native)
        return nullptr;
    // The engine id selects this engine's user-data slot, so another engine's binding of the same
    // native does not make this one secondary.
    const uint32_t engineId = m_pScripting->GetEngineIdValue();
    const bool primary = native->GetUserData(engineId) == nullptr;
    auto record = std::make_unique<CJSReferenceable>(m_pScripting, this, object, native, primary);
    CJSReferenceable* raw = record.get();
    JS::SetReservedSlot(object, 0, JS::PrivateValue(raw));
    if (primary)
        native->SetUserData(engineId, std::move(record));
    else
        record.release(); // owned by the script object; its finaliser frees it
    return raw;
}

// Defines the constructor on target under the reflected class name. It fails once the class has
// been detached or unrooted.
bool CJSScriptingClass::DefineGlobals(JS::HandleObject target)
{
    JSContext* cx = m_pScripting->GetContext();
    JS::RootedObject constructor(cx, GetConstructor());
    if (!constructor || !m_pReflected) {
        JS_ReportErrorASCII(cx, "Class %s is not defined", GetName());
        return false;
    }
    return JS_DefineProperty(cx, target, m_pReflected->GetName(), constructor, 0);
}

namespace JSUtil {

// Script-visible length of a function, derived from the argument mask.
unsigned GetArity(const ScriptFunction& function)
{
    return unsigned(ScriptFunction::CalcArgumentCount(function.GetMask()));
}

bool RegisterJSFunction(JSContext* cx, JS::HandleObject target, const ReflectedFunction* function, bool isStatic)
{
    const std::string name = function->GetName() ? function->GetName() : "";
    // Static members get MethodFunction<false>, which takes no receiver, while instance members
    // check theirs. Only the instance functions, which sit on the shared prototype, are frozen.
    JS::RootedObject object(cx, NewMemberFunction(cx, isStatic ? MethodFunction<false> : MethodFunction<true>,
                                                  GetArity(function->GetFunction()), name, function));
    if (!object || !JS_DefineProperty(cx, target, name.c_str(), object, JSPROP_READONLY))
        return false;
    return isStatic || JS_FreezeObject(cx, object);
}

// Defines an accessor pair under name, which can differ from the property's own name, as for the
// vector indices. The accessor functions are named "get <name>" and "set <name>".
bool RegisterJSProperty(JSContext* cx, JS::HandleObject target, const ReflectedProperty* property, const char* name,
                        bool isStatic)
{
    JS::RootedObject getter(cx, NewMemberFunction(cx, isStatic ? MethodGet<false> : MethodGet<true>, 0,
                                                  std::string("get ") + name, property));
    if (!getter || (!isStatic && !JS_FreezeObject(cx, getter)))
        return false;
    JS::RootedObject setter(cx);
    // A setter is made only when the property has a native or module-native setter. Otherwise the
    // accessor has no setter and the property is read-only.
    if (property->GetSetter().GetNative() || property->GetSetter().GetModuleNative()) {
        setter = NewMemberFunction(cx, isStatic ? MethodSet<false> : MethodSet<true>, 1, std::string("set ") + name,
                                   property);
        if (!setter || (!isStatic && !JS_FreezeObject(cx, setter)))
            return false;
    }
    return JS_DefineProperty(cx, target, name, getter, setter, 0);
}

// Walks a namespace tree. Classes become constructors, and functions and properties become
// statics. Each child namespace becomes a plain object defined under its name, and also under its
// alias if it has one, and is then filled recursively.
bool DefineNamespace(JSContext* cx, CJSScripting* scripting, ReflectedNamespace* ns, JS::HandleObject target)
{
    for (const auto& cls : ns->GetClasses()) {
        CJSScriptingClass* binding = scripting->GetClass(cls.get());
        // Every class must already have a binding; the first missing one stops the whole
        // definition.
        if (!binding) {
            JS_ReportErrorASCII(cx, "Class %s is not defined", cls->GetName());
            return false;
        }
        if (!binding->DefineGlobals(target))
            return false;
    }
    for (const auto& function : ns->GetFunctions()) {
        if (!RegisterJSFunction(cx, target, function.get(), true))
            return false;
    }
    for (const auto& property : ns->GetProperties()) {
        if (!RegisterJSProperty(cx, target, property.get(), property->GetName(), true))
            return false;
    }
    for (const auto& child : ns->GetNamespaces()) {
        JS::RootedObject object(cx, JS_NewPlainObject(cx));
        if (!object || !JS_DefineProperty(cx, target, child->GetName(), object, 0))
            return false;
        if (child->GetAlias() && !JS_DefineProperty(cx, target, child->GetAlias(), object, 0))
            return false;
        if (!DefineNamespace(cx, scripting, child.get(), object))
            return false;
    }
    return true;
}

} // namespace JSUtil
} // namespace Corvane3D
