/*
 * Gives each script environment its own global object in a realm that shares the class realm's
 * compartment, fills it with the standard classes, a console, read-only integer defines and the
 * reflected namespace, then runs a small prelude that adds generator-based threads. Initialise
 * must succeed before DoText or DoFile evaluate anything; a failure at any step marks the
 * environment destroyed and drops its rooted global, after which DoText refuses to run. The
 * environment is reference counted: the creator, the realm that owns its global, and each entry on
 * the scripting's environment stack hold one reference each, and Destroy gives up the creator's
 * reference at most once.
 */
#include "JSInternal.h"

#include "Engine/TextStream.h"
#include "Scripting/DefineHandlers.h"

#include <cstring>

namespace Corvane3D {

namespace {

// Cooperative threads built on generators: a generator function started with thread.create runs
// until it yields a delay (yield* thread.wait(ms)), and continues from a timer after it.
constexpr const char kThreadPrelude[] = R"JS("use strict";
{
    const step = (routine) => {
        const next = routine.next();
        if (!next.done)
            setTimeout(step, next.value, routine);
    };
    global.thread = {
        create: (generatorFunction) => step(generatorFunction()),
        wait: (milliseconds) => [milliseconds],
    };
}
)JS";

// Converts only the first argument to text and logs it at the given level; further arguments are
// ignored. A failed conversion leaves its exception pending and returns false so the engine throws
// it. Without a log context the text is dropped but the call still succeeds.
bool ConsoleWrite(JSContext* cx, unsigned argc, JS::Value* vp, int level)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string text;
    if (!JSUtil::ToString(cx, args.get(0), text))
        return false;
    if (Context* log = GetContext()) {
        if (level == LOG_WARN)
            log->LogWarn("%s", text.c_str());
        else if (level == LOG_ERROR)
            log->LogError("%s", text.c_str());
        else
            log->Log("%s", text.c_str());
    }
    args.rval().setUndefined();
    return true;
}

bool ConsoleLog(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return ConsoleWrite(cx, argc, vp, LOG_INFO);
}

bool ConsoleWarn(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return ConsoleWrite(cx, argc, vp, LOG_WARN);
}

bool ConsoleError(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return ConsoleWrite(cx, argc, vp, LOG_ERROR);
}

bool ConsoleAssert(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The message is converted before the condition is checked, so a message whose conversion
    // throws fails the call even when the assertion holds.
    const bool condition = JS::ToBoolean(args.get(0));
    std::string message;
    if (!JSUtil::ToString(cx, args.get(1), message))
        return false;
    if (!condition) {
        if (Context* log = GetContext())
            log->LogError("%s", message.c_str());
    }
    args.rval().setUndefined();
    return true;
}

bool CollectGarbageNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Forces a full, non-incremental collection; unreachable wrappers may be finalised before the
    // call returns.
    JS_GC(cx);
    args.rval().setUndefined();
    return true;
}

} // namespace

// Registering as a root holder lets the scripting's destructor unroot this global and clear
// m_pScripting before the context is destroyed.
CJSScriptEnvironment::CJSScriptEnvironment(CJSScripting* scripting) : m_pScripting(scripting)
{
    m_pScripting->AddEnvironment(this);
    m_pScripting->AddRootHolder(this);
}

CJSScriptEnvironment::~CJSScriptEnvironment()
{
    // m_pScripting is null once the scripting has been destroyed first, so there is nothing left
    // to unregister from.
    if (m_pScripting) {
        m_pScripting->RemoveEnvironment(this);
        m_pScripting->RemoveRootHolder(this);
    }
    m_pGlobal.reset();
}

JSObject* CJSScriptEnvironment::GetGlobal() const
{
    return m_pGlobal ? m_pGlobal->get() : nullptr;
}

// Called by the scripting during shutdown; the environment can never run code again afterwards.
void CJSScriptEnvironment::Unroot()
{
    m_pGlobal.reset();
    m_bDestroyed = true;
}

bool CJSScriptEnvironment::Initialise()
{
    JSContext* cx = m_pScripting->GetContext();
    JS::RealmOptions options;
    // Every environment shares the class realm's compartment, so the shared prototypes and the
    // wrappers of native objects are reached directly, without cross-compartment wrappers.
    options.creationOptions().setExistingCompartment(m_pScripting->GetClassGlobal());
    JS::RootedObject global(cx,
                            JS_NewGlobalObject(cx, &GetGlobalClass(), nullptr, JS::DontFireOnNewGlobalHook, options));
    if (!global) {
        m_pScripting->HandleError();
        m_bDestroyed = true;
        return false;
    }
    // The realm holds a reference until the engine collects it.
    JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), static_cast<CJSScriptEnvironment*>(this));
    // Balanced by the Release in CJSScripting::OnDestroyRealm once the engine destroys this realm.
    AddRef();
    m_pGlobal = std::make_unique<JS::PersistentRootedObject>(cx, global);
    {
        JSAutoRealm realm(cx, global);
        // Runs inside the new realm because the standard classes are installed into whichever
        // realm is current.
        if (!DefineGlobals()) {
            m_pScripting->HandleError();
            m_pGlobal.reset();
            m_bDestroyed = true;
            return false;
        }
    }
    // The global was created with DontFireOnNewGlobalHook, so the hook fires here, only after
    // every global has been defined.
    JS_FireOnNewGlobalObject(cx, global);
    // The size minus one leaves out the terminating NUL of the literal.
    if (!DoText(kThreadPrelude, sizeof(kThreadPrelude) - 1, "builtin")) {
        m_pGlobal.reset();
        m_bDestroyed = true;
        return false;
    }
    return true;
}

bool CJSScriptEnvironment::DefineGlobals()
{
    JSContext* cx = m_pScripting->GetContext();
    JS::RootedObject global(cx, GetGlobal());
    // Any failure returns false with the engine's exception still pending, for Initialise to
    // report through HandleError.
    if (!JS_DefineProperty(cx, global, "global", global, 0) || !JS::InitRealmStandardClasses(cx) ||
        !JS_InitReflectParse(cx, global) ||
        !JS_DefineFunction(cx, global, "collectGarbage", CollectGarbageNative, 0, 0))
        return false;
    JS::RootedObject console(cx, JS_NewPlainObject(cx));
    if (!console || !JS_DefineProperty(cx, global, "console", console, 0) ||
        !JS_DefineFunction(cx, console, "assert", ConsoleAssert, 2, 0) ||
        !JS_DefineFunction(cx, console, "log", ConsoleLog, 1, 0) ||
        !JS_DefineFunction(cx, console, "info", ConsoleLog, 1, 0) ||
        !JS_DefineFunction(cx, console, "warn", ConsoleWarn, 1, 0) ||
        !JS_DefineFunction(cx, console, "error", ConsoleError, 1, 0))
        return false;
    if (const CDefineHandlers* defines = m_pScripting->GetScripting()->GetDefineHandlers()) {
        for (const CDefineHandlers::IntDefine& define : defines->GetDefines()) {
            // The define's own flag picks the overload, so an unsigned value is never read as a
            // signed one.
            const bool defined =
                define.m_bUnsigned
                    ? JS_DefineProperty(cx, global, define.m_name.c_str(), define.GetUnsigned(), JSPROP_READONLY)
                    : JS_DefineProperty(cx, global, define.m_name.c_str(), define.GetSigned(), JSPROP_READONLY);
            if (!defined)
                return false;
        }
    }
    return JSUtil::DefineNamespace(cx, m_pScripting, m_pScripting->GetScripting()->GetGlobal(), global);
}

void CJSScriptEnvironment::Destroy()
{
    m_bDestroyed = true;
    m_pGlobal.reset();
    // m_bReleased makes repeated calls harmless: the creator's reference is released only on the
    // first call.
    if (m_bReleased)
        return;
    m_bReleased = true;
    Release();
}

bool CJSScriptEnvironment::DoFile(Stream* stream, const char* name)
{
    if (!stream)
        return false;
    CTextReader reader(stream);
    size_t length = 0;
    const char* text = reader.LoadText(&length);
    // Text that fails to load is evaluated as an empty script instead of failing the call.
    return DoText(text ? text : "", text ? length : 0, name);
}

bool CJSScriptEnvironment::DoText(const char* text, size_t length, const char* name, CReturnValue* result)
{
    // Refuses after Destroy, Unroot or a failed Initialise, and after the scripting itself is
    // gone.
    if (m_bDestroyed || !m_pScripting || !GetGlobal())
        return false;
    CJSScripting* scripting = m_pScripting;
    JSContext* cx = scripting->GetContext();
    // The script may destroy its own environment; it stays valid until the entry ends.
    Strong<CJSScriptEnvironment> hold(this);
    // The entry enters the global's realm, pushes this environment and, when outermost, starts the
    // watchdog; its destructor runs waiting promise jobs.
    CJSEntry entry(scripting, this, GetGlobal());
    JS::CompileOptions options(cx);
    options.setFileAndLine(name ? name : "", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // Borrowed ownership requires the text to outlive evaluation, which holds because the caller's
    // buffer lasts beyond this call.
    if (!source.init(cx, text ? text : "", text ? length : 0, JS::SourceOwnership::Borrowed)) {
        scripting->HandleError();
        return false;
    }
    JS::RootedValue value(cx);
    bool ok = JS::Evaluate(cx, options, source, &value);
    // The value is converted only when evaluation succeeded and the caller asked for a result.
    if (ok && result) {
        CJSConverter converter(cx, scripting, this);
        ok = converter.AddJSValue(value, *result);
    }
    if (!ok) {
        // Failure with no pending exception means an uncatchable stop, such as the watchdog ending
        // the script from OnInterrupt.
        if (JS_IsExceptionPending(cx)) {
            scripting->HandleError();
        } else if (Context* log = GetContext()) {
            log->LogError("The script %s was terminated", name ? name : "");
        }
    }
    return ok;
}

} // namespace Corvane3D
