/*
 * Owns the single JavaScript context for a CScripting: Initialise creates it together with a job
 * queue, promise rejection tracking, realm-destroy, weak-pointer and interrupt callbacks, a
 * watchdog and a class realm holding the root class. DefineClasses walks the reflected namespace
 * tree and binds each class, deferring the work until a context exists. Script entries nest
 * through EnterScript and LeaveScript, which arm the watchdog at the outermost entry and drain
 * promise jobs as it unwinds; RunJobs then reports rejections that stayed unhandled. Wrappers,
 * root holders and environments register themselves so that the destructor can unroot them,
 * destroy the context and detach what remains, in that order.
 */
#include "JSInternal.h"

#include "Engine/OS.h"
#include "Engine/Reflection.h"

#include <pthread.h>

#include <algorithm>
#include <map>

namespace Corvane3D {

// Counts live CJSReferenceable records across every instance; their constructor increments it and
// their destructor decrements it.
int CJSScripting::m_iUserDataCount = 0;

namespace {

// Used for the class realm's global and, through GetGlobalClass, for every environment's global.
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The engine checks its native stack against this quota and raises "too much recursion"
// instead of overflowing. Half of the thread's stack leaves room for native frames (and the
// sanitizers' larger ones) below the engine's.
size_t NativeStackQuota()
{
    size_t size = 0;
    pthread_attr_t attributes;
    // When the stack size cannot be read, size stays 0 and the quota falls to the minimum.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    constexpr size_t Minimum = 256 * 1024;
    constexpr size_t Maximum = 4 * 1024 * 1024;
    // For example an 8 MiB stack gives 4 MiB, a 1 MiB stack gives 512 KiB, and a 256 KiB stack is
    // raised to 256 KiB.
    return std::clamp(size / 2, Minimum, Maximum);
}

void OnPromiseRejection(JSContext*, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                        void* data)
{
    // data is the CJSScripting passed when the tracker was installed in Initialise.
    static_cast<CJSScripting*>(data)->TrackRejection(promise, state == JS::PromiseRejectionHandlingState::Handled);
}

} // namespace

const JSClass& GetGlobalClass()
{
    return kGlobalClass;
}

CJSScripting* GetEngine(JSContext* cx)
{
    return cx ? static_cast<CJSScripting*>(JS_GetContextPrivate(cx)) : nullptr;
}

CJSScripting::CJSScripting(CScripting* scripting)
    : m_pScripting(scripting),
      m_uiEngineId(GetId()),
      m_FunctionTrampoline("", "", Reflection::FunctionTrampoline)
{
}

CJSScripting::~CJSScripting()
{
    // Without a context nothing was rooted, so only the class bindings need detaching.
    if (!m_pContext) {
        for (auto& cls : m_Classes)
            cls->Detach();
        return;
    }
    m_bShuttingDown = true;
    // The watchdog thread may poke the context; it goes first.
    m_pWatchdog.reset();
    // Waiting jobs and tracked rejections are dropped first so that none of them runs or is
    // reported during shutdown.
    m_pJobQueue->Clear();
    m_UnhandledRejections.clear();
    // Native code may still hold script values; none of them may outlive the heap.
    for (IJSRootHolder* holder : std::vector<IJSRootHolder*>(m_RootHolders.begin(), m_RootHolders.end()))
        holder->Unroot();
    for (CJSReferenceable* record : m_Wrappers)
        record->Unroot();
    for (auto& cls : m_Classes) {
        cls->Unroot();
        cls->Detach();
    }
    m_pClassGlobal.reset();
    JS_RemoveWeakPointerZonesCallback(m_pContext, OnWeakPointers);
    // Destroying the context finalises every remaining object: dormant native objects are
    // destroyed, the others lose their records.
    JS_DestroyContext(m_pContext);
    m_pContext = nullptr;
    // Records that survived finalisation are detached rather than deleted here, since their script
    // objects no longer exist.
    for (CJSReferenceable* record : m_Wrappers)
        record->Detach();
    m_Wrappers.clear();
    m_RootHolders.clear();
    // Environments that outlive this scripting see a null m_pScripting, so their destructors skip
    // unregistering and DoText refuses to run.
    for (CJSScriptEnvironment* environment : m_Environments)
        environment->m_pScripting = nullptr;
    m_Environments.clear();
}

JSObject* CJSScripting::GetClassGlobal() const
{
    return m_pClassGlobal ? m_pClassGlobal->get() : nullptr;
}

CJSScriptingClass* CJSScripting::GetClass(const ReflectedClass* cls) const
{
    if (!cls)
        return nullptr;
    // Reads the slot that DefineClass filled under this engine's id; null when the class has not
    // been bound yet.
    return static_cast<CJSScriptingClass*>(cls->GetUserData().GetUserData(m_uiEngineId));
}

bool CJSScripting::Initialise()
{
    // Repeated calls return at once while the context exists.
    if (m_pContext)
        return true;
    Context* log = Corvane3D::GetContext();
    if (!CJSEngineLifetime::IsActive()) {
        if (log)
            log->LogError("The JavaScript engine has not been started");
        return false;
    }
    JSContext* cx = JS_NewContext(m_uiHeapLimit);
    if (!cx) {
        if (log)
            log->LogError("Unable to create the JavaScript context");
        return false;
    }
    // Every callback is installed before the self-hosted code initialises, so none of them is
    // missing once the context is in use.
    JS_SetNativeStackQuota(cx, NativeStackQuota());
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, NurseryBytes);
    JS_SetContextPrivate(cx, this);
    m_pJobQueue = std::make_unique<CJSJobQueue>(this);
    JS::SetJobQueue(cx, m_pJobQueue.get());
    JS::SetPromiseRejectionTrackerCallback(cx, OnPromiseRejection, this);
    JS::SetDestroyRealmCallback(cx, OnDestroyRealm);
    JS_AddWeakPointerZonesCallback(cx, OnWeakPointers, this);
    JS_AddInterruptCallback(cx, OnInterrupt);
    if (!JS::InitSelfHostedCode(cx)) {
        if (log)
            log->LogError("Unable to initialise the JavaScript engine's self-hosted code");
        // m_pContext is still null here, so a later call tries again from the start.
        JS_DestroyContext(cx);
        return false;
    }
    m_pContext = cx;
    m_pWatchdog = std::make_unique<CJSWatchdog>(cx);

    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
    if (!global) {
        HandleError();
        // The watchdog holds the context and must be gone before the context is destroyed.
        m_pWatchdog.reset();
        m_pContext = nullptr;
        JS_DestroyContext(cx);
        return false;
    }
    m_pClassGlobal = std::make_unique<JS::PersistentRootedObject>(cx, global);
    {
        JSAutoRealm realm(cx, global);
        // The class realm's intrinsics sit under every shared prototype; frozen, no environment
        // can change what another one sees.
        JS::RootedObject objectPrototype(cx, JS::GetRealmObjectPrototype(cx));
        JS::RootedObject functionPrototype(cx, JS::GetRealmFunctionPrototype(cx));
        auto record = std::make_unique<CJSClass>();
        std::snprintf(record->m_szName, sizeof(record->m_szName), "%s", "Referenceable");
        auto root = std::make_unique<CJSScriptingClass>(this, nullptr, record.get());
        m_ClassRecords.push_back(std::move(record));
        if (!objectPrototype || !functionPrototype || !root->Initialise(nullptr) ||
            !JS_FreezeObject(cx, objectPrototype) || !JS_FreezeObject(cx, functionPrototype)) {
            HandleError();
            if (log)
                log->LogError("Unable to create the JavaScript root class");
            return false;
        }
        // m_pRootClass is set only on success; DefineClasses returns false while it stays null.
        m_pRootClass = root.get();
        m_Classes.push_back(std::move(root));
    }
    // Classes whose definition was asked for before the context existed are bound now.
    if (m_bPendingDefinition) {
        m_bPendingDefinition = false;
        return DefineClasses();
    }
    return true;
}

bool CJSScripting::DefineClasses()
{
    if (!m_pContext) {
        // Recorded rather than failed, so that Initialise finishes the definition once it has a
        // context.
        m_bPendingDefinition = true;
        return true;
    }
    if (!m_pRootClass)
        return false;
    JSContext* cx = m_pContext;
    // Prototypes are created in the class realm, which every environment's compartment shares.
    JSAutoRealm realm(cx, GetClassGlobal());
    if (!DefineNamespaceClasses(m_pScripting->GetGlobal())) {
        HandleError();
        return false;
    }
    return true;
}

bool CJSScripting::DefineNamespaceClasses(ReflectedNamespace* ns)
{
    for (const auto& cls : ns->GetClasses()) {
        if (!DefineClass(cls.get()))
            return false;
    }
    for (const auto& child : ns->GetNamespaces()) {
        if (!DefineNamespaceClasses(child.get()))
            return false;
    }
    return true;
}

CJSScriptingClass* CJSScripting::DefineClass(ReflectedClass* cls)
{
    // Already bound classes are returned unchanged, so each class is defined once however many
    // children reach it; defining B, a child of A, first defines A.
    if (CJSScriptingClass* existing = GetClass(cls))
        return existing;
    // A parent registered after its child (or elsewhere in the tree) is made first, so that every
    // class is an instance of its parents.
    CJSScriptingClass* parent = m_pRootClass;
    if (cls->GetParentClass()) {
        parent = DefineClass(cls->GetParentClass());
        if (!parent)
            return nullptr;
    }
    // Null when the class has no free engine record left; OnBindingCleared is called back when the
    // class clears this slot.
    void** slot = cls->GetUserData().AddUserData(m_uiEngineId, &CJSScriptingClass::OnBindingCleared);
    if (!slot) {
        JS_ReportErrorASCII(m_pContext, "Too many engine records for class %s", cls->GetName());
        return nullptr;
    }
    auto record = std::make_unique<CJSClass>();
    std::snprintf(record->m_szName, sizeof(record->m_szName), "%s", cls->GetName());
    auto jsClass = std::make_unique<CJSScriptingClass>(this, cls, record.get());
    m_ClassRecords.push_back(std::move(record));
    CJSScriptingClass* raw = jsClass.get();
    // The class is owned by m_Classes before Initialise runs, so a failed class is still detached
    // and freed with the others.
    m_Classes.push_back(std::move(jsClass));
    *slot = raw;
    raw->SetBindingSlot(slot);
    if (!raw->Initialise(parent)) {
        raw->Detach();
        return nullptr;
    }
    return raw;
}

void CJSScripting::SetHeapLimit(uint32_t bytes)
{
    // The stored limit is used when the context is created, and applied at once when it already
    // exists.
    m_uiHeapLimit = bytes;
    if (m_pContext)
        JS_SetGCParameter(m_pContext, JSGC_MAX_BYTES, bytes);
}

void CJSScripting::CollectGarbage()
{
    if (m_pContext)
        JS_GC(m_pContext);
}

CScriptEnvironmentPtr CJSScripting::CreateEnvironment(const char*)
{
    if (!Initialise())
        return nullptr;
    // Classes registered since the last definition become available to the new environment.
    if (!DefineClasses())
        return nullptr;
    // Adopt takes over the new object's initial reference, and Detach then hands that same
    // reference to the returned pointer.
    Strong<CJSScriptEnvironment> environment(new CJSScriptEnvironment(this), Adopt);
    if (!environment->Initialise())
        return nullptr;
    // The creator's reference; Destroy releases it when the holder drops the environment.
    return CScriptEnvironmentPtr(environment.Detach());
}

CJSScriptEnvironment* CJSScripting::GetCurrentEnvironment() const
{
    return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
}

void CJSScripting::PushScriptEnvironment(CJSScriptEnvironment* environment)
{
    // An environment on the stack keeps a reference until it is popped, so a script that destroys
    // its own environment cannot free it while it runs.
    environment->AddRef();
    m_EnvironmentStack.push_back(environment);
}

void CJSScripting::PopScriptEnvironment()
{
    if (m_EnvironmentStack.empty())
        return;
    CJSScriptEnvironment* environment = m_EnvironmentStack.back();
    m_EnvironmentStack.pop_back();
    environment->Release();
}

void CJSScripting::EnterScript()
{
    // Only the outermost entry arms the watchdog; clearing m_bStopReported lets each outermost run
    // log its stop at most once.
    if (m_iEntryDepth++ == 0 && m_pWatchdog) {
        m_bStopReported = false;
        m_pWatchdog->Begin(m_uiScriptTimeLimitMs);
    }
}

void CJSScripting::LeaveScript()
{
    // Jobs run while the depth is still 1, so they share the outer watchdog: RunJobs raises the
    // depth to 2 and back to 1 without ending it, and the decrement below then ends it.
    if (m_iEntryDepth == 1)
        RunJobs();
    if (--m_iEntryDepth == 0 && m_pWatchdog)
        m_pWatchdog->End();
}

bool CJSScripting::OnInterrupt(JSContext* cx)
{
    CJSScripting* scripting = GetEngine(cx);
    // Returning true lets the script continue whenever the watchdog has not expired.
    if (!scripting || !scripting->m_pWatchdog || !scripting->m_pWatchdog->HasExpired())
        return true;
    if (!scripting->m_bStopReported) {
        scripting->m_bStopReported = true;
        if (Context* log = Corvane3D::GetContext())
            log->LogError("A script ran for more than %u ms and was stopped", scripting->m_uiScriptTimeLimitMs);
    }
    // Uncatchable: the script ends here, and so does every script still on the stack.
    return false;
}

void CJSScripting::RunJobs()
{
    // The flag prevents nested draining when a job's own entry unwinds, and no job runs once
    // shutdown has started.
    if (!m_pContext || m_bRunningJobs || m_bShuttingDown)
        return;
    m_bRunningJobs = true;
    EnterScript();
    size_t dropped = 0;
    if (!m_pJobQueue->Drain(m_pContext, m_uiJobTimeLimitMs, dropped)) {
        if (Context* log = Corvane3D::GetContext())
            log->LogError("Promise jobs ran for more than %u ms in one turn; %zu waiting jobs were dropped",
                          m_uiJobTimeLimitMs, dropped);
    }
    // Targets of WeakRefs read during the turn may be collected again.
    JS::ClearKeptObjects(m_pContext);
    ReportUnhandledRejections();
    // Unwound by hand instead of through LeaveScript, which at depth 1 would call RunJobs again.
    --m_iEntryDepth;
    m_bRunningJobs = false;
    if (m_iEntryDepth == 0 && m_pWatchdog)
        m_pWatchdog->End();
}

void CJSScripting::TrackRejection(JSObject* promise, bool handled)
{
    if (!m_pContext || m_bShuttingDown)
        return;
    JS::RootedObject object(m_pContext, promise);
    // Keyed by promise id, so a later Handled notification erases the earlier Unhandled entry for
    // the same promise.
    const uint64_t id = JS::GetPromiseID(object);
    if (handled) {
        m_UnhandledRejections.erase(id);
        return;
    }
    // Rooted so that the promise survives until it is reported at the end of the turn.
    m_UnhandledRejections[id] = std::make_unique<JS::PersistentRootedObject>(m_pContext, object);
}

void CJSScripting::ReportUnhandledRejections()
{
    if (m_UnhandledRejections.empty())
        return;
    // Reported in the order the promises were made.
    std::map<uint64_t, std::unique_ptr<JS::PersistentRootedObject>> pending;
    for (auto& [id, promise] : m_UnhandledRejections)
        pending.emplace(id, std::move(promise));
    // The set is emptied before reporting, so each rejection is reported once and rejections
    // raised while reporting go into a fresh set.
    m_UnhandledRejections.clear();
    JSContext* cx = m_pContext;
    for (auto& [id, rooted] : pending) {
        JS::RootedObject promise(cx, rooted->get());
        // The promise's realm is entered so that its reason and site are read and reported from
        // there.
        JSAutoRealm realm(cx, promise);
        JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
        JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
        JS::ExceptionStack exception(cx, reason, site);
        JSUtil::ReportException(cx, exception);
    }
}

void CJSScripting::HandleError()
{
    JSContext* cx = m_pContext;
    if (!cx || !JS_IsExceptionPending(cx))
        return;
    JS::ExceptionStack exception(cx);
    if (!JS::StealPendingExceptionStack(cx, &exception)) {
        // A pending exception that cannot be taken is cleared, so it cannot leak into the next
        // call.
        JS_ClearPendingException(cx);
        return;
    }
    JSUtil::ReportException(cx, exception);
}

// Releases the reference taken in CJSScriptEnvironment::Initialise; clearing the private first
// keeps it from being released twice.
void CJSScripting::OnDestroyRealm(JS::GCContext*, JS::Realm* realm)
{
    // The realm's reference to its environment; the class realm has none.
    if (auto* environment = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(realm))) {
        JS::SetRealmPrivate(realm, nullptr);
        environment->Release();
    }
}

void CJSScripting::OnWeakPointers(JSTracer* trc, void* data)
{
    // After a collection each wrapper updates its weak object pointer, which becomes null for
    // objects that died.
    for (CJSReferenceable* record : static_cast<CJSScripting*>(data)->m_Wrappers)
        record->UpdateWeakPointer(trc);
}

} // namespace Corvane3D
