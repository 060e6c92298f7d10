#include "SqInternal.h"

#include "Engine/Reflection.h"

#include <cinttypes>

namespace Corvane3D {

namespace {

// Slots the standard libraries put into the shared root table that reach files or the system.
constexpr const char* kRemovedSlots[] = {"file", "system", "remove", "rename", "loadfile", "dofile",
                                         "writeclosuretofile"};

// One instance of each library class locks it: scripts of one resource cannot add members that every
// other resource would then see.
constexpr const char kLockLibraryClasses[] = "blob(0); regexp(\"x\");";

} // namespace

CSqScripting::CSqScripting(CScripting* scripting)
    : m_pScripting(scripting),
      m_uiEngineId(GetId()),
      m_pBaseConstants(std::make_unique<tSquirrelStrongReference>(this))
{
    HSQUIRRELVM v = sq_open(InitialStackSize);
    m_pMainVM = v;
    sq_setsharedforeignptr(v, this);
    sq_setforeignptr(v, this);
    sq_enabledebuginfo(v, SQTrue);
    sq_setprintfunc(v, SquirrelUtil::PrintFunction, SquirrelUtil::ErrorFunction);
    sq_setcompilererrorhandler(v, SquirrelUtil::CompileError);
    sq_newclosure(v, SquirrelUtil::RuntimeError, 0);
    sq_seterrorhandler(v);
    sq_setmaxcalldepth(v, MaxCallDepth);
    sq_setbudgethook(v, OnBudget, BudgetInterval);

    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_mathlib(v);
    sqstd_register_systemlib(v);
    sqstd_register_stringlib(v);
    for (const char* name : kRemovedSlots) {
        sq_pushstring(v, name, -1);
        if (SQ_FAILED(sq_deleteslot(v, -2, SQFalse)))
            sq_pop(v, 1);
    }
    if (SQ_SUCCEEDED(sq_compilebuffer(v, kLockLibraryClasses, sizeof(kLockLibraryClasses) - 1, "builtin", SQTrue))) {
        sq_push(v, -2);
        sq_call(v, 1, SQFalse, SQTrue);
        sq_pop(v, 1);
    }
    sq_pop(v, 1);

    sq_pushconsttable(v);
    m_pBaseConstants->Set(v, -1);
    sq_pop(v, 1);
    sq_collectgarbage(v);
}

CSqScripting::~CSqScripting()
{
    // Native code may still hold Squirrel values, environments and class records; none of them may
    // reach into the shared state once it is closed.
    for (CSqScriptEnvironment* environment : m_Environments)
        environment->Detach();
    m_Environments.clear();
    for (tSquirrelStrongReference* holder : m_Holders)
        holder->Detach();
    m_Holders.clear();
    for (CSqClassBinding* binding : m_Bindings) {
        binding->m_Class.Detach();
        binding->m_pScripting = nullptr;
    }
    m_Bindings.clear();
    m_BindingTags.clear();
    // Closing releases every instance, and with it the native objects they held.
    sq_close(m_pMainVM);
    m_pMainVM = nullptr;
}

void CSqScripting::SetMemoryLimit(size_t bytes)
{
    // What scripts hold: the machine's own start-up allocations are not counted against them.
    sq_setmemorylimit(m_pMainVM, bytes ? GetMemoryUsage() + bytes : 0);
}

size_t CSqScripting::GetMemoryUsage() const
{
    return size_t(sq_getmemoryusage(m_pMainVM));
}

void CSqScripting::CollectGarbage()
{
    sq_collectgarbage(m_pMainVM);
}

void CSqScripting::ReleaseHoldersOf(const CSqScriptEnvironment* environment)
{
    // Taken first, released after: a release may free objects whose holders go with them.
    const CSqEnvironmentLink* link = environment->GetLink().get();
    std::vector<tSquirrelStrongReference*> owned;
    for (tSquirrelStrongReference* holder : m_Holders) {
        if (holder->GetOwner() == link)
            owned.push_back(holder);
    }
    std::vector<HSQOBJECT> values;
    values.reserve(owned.size());
    for (tSquirrelStrongReference* holder : owned)
        values.push_back(holder->Take());
    for (HSQOBJECT& value : values)
        sq_release(m_pMainVM, &value);
}

CSqScriptEnvironment* CSqScripting::FindEnvironmentByRoot(const HSQOBJECT& root) const
{
    if (!sq_istable(root))
        return nullptr;
    for (CSqScriptEnvironment* environment : m_Environments) {
        const HSQOBJECT& own = environment->GetRootTable();
        if (!environment->IsDestroyed() && sq_istable(own) && own._unVal.pTable == root._unVal.pTable)
            return environment;
    }
    return nullptr;
}

CSqClassBinding* CSqScripting::GetClassBinding(const ReflectedClass* cls) const
{
    if (!cls)
        return nullptr;
    auto* binding = static_cast<CSqClassBinding*>(cls->GetUserData().GetUserData(m_uiEngineId));
    return binding && binding->m_pScripting == this ? binding : nullptr;
}

void CSqScripting::ForgetBinding(CSqClassBinding* binding)
{
    m_Bindings.erase(binding);
    m_BindingTags.erase(binding);
}

void CSqClassBinding::OnBindingCleared(void** data)
{
    auto* binding = static_cast<CSqClassBinding*>(*data);
    *data = nullptr;
    if (!binding)
        return;
    if (binding->m_pScripting)
        binding->m_pScripting->ForgetBinding(binding);
    delete binding;
}

bool CSqScripting::DefineClasses()
{
    return DefineNamespaceClasses(m_pScripting->GetGlobal());
}

bool CSqScripting::DefineNamespaceClasses(ReflectedNamespace* ns)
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

CSqClassBinding* CSqScripting::DefineClass(ReflectedClass* cls)
{
    if (CSqClassBinding* existing = GetClassBinding(cls))
        return existing;
    // A parent registered after its child (or elsewhere in the tree) is made first, so that every
    // class derives from its parents.
    CSqClassBinding* parent = nullptr;
    if (cls->GetParentClass()) {
        parent = DefineClass(cls->GetParentClass());
        if (!parent)
            return nullptr;
    }
    void** slot = cls->GetUserData().AddUserData(m_uiEngineId, &CSqClassBinding::OnBindingCleared);
    if (!slot) {
        if (Context* log = GetContext())
            log->LogError("Too many engine records for class %s", cls->GetName());
        return nullptr;
    }
    auto* binding = new CSqClassBinding(this, cls);
    *slot = binding;
    m_Bindings.insert(binding);
    m_BindingTags.insert(binding);

    HSQUIRRELVM v = m_pMainVM;
    CSqStackGuard guard(v);
    if (parent)
        parent->m_Class.Push(v);
    if (SQ_FAILED(sq_newclass(v, parent ? SQTrue : SQFalse)))
        return nullptr;
    sq_settypetag(v, -1, binding);
    // Each instance keeps the address of its object's record in memory of its own, which the release
    // hook receives: several instances of one object can then be told apart.
    sq_setclassudsize(v, -1, SQInteger(sizeof(CSqScriptReference*)));
    sq_setreleasehook(v, -1, &CSqScriptReference::Finaliser);
    binding->m_Class.Set(v, -1);
    if (!SquirrelUtil::RegisterClassMembers(this, v, cls))
        return nullptr;
    // Shared by every environment: locked (by an instance without object), no script can add
    // members that another one sees.
    sq_createinstance(v, -1);
    return binding;
}

CScriptEnvironmentPtr CSqScripting::CreateEnvironment(const char*)
{
    // Classes registered since the last definition become available to the new environment.
    if (!DefineClasses()) {
        if (Context* log = GetContext())
            log->LogError("Unable to define the Squirrel classes");
        return nullptr;
    }
    CScriptEnvironmentPtr environment(new CSqScriptEnvironment(this));
    if (!static_cast<CSqScriptEnvironment*>(environment.get())->Initialise())
        return nullptr;
    return environment;
}

void CSqScripting::PushScriptEnvironment(CSqScriptEnvironment* environment)
{
    if (m_EnvironmentStack.empty()) {
        m_Deadline = Clock::now() + std::chrono::milliseconds(m_uiScriptTimeLimitMs);
        m_bStopReported = false;
    }
    m_EnvironmentStack.push_back(environment);
}

void CSqScripting::PopScriptEnvironment()
{
    if (!m_EnvironmentStack.empty())
        m_EnvironmentStack.pop_back();
}

SQRESULT CSqScripting::OnBudget(HSQUIRRELVM v)
{
    CSqScripting* scripting = FromVM(v);
    if (!scripting || scripting->m_uiScriptTimeLimitMs == 0 || scripting->m_EnvironmentStack.empty())
        return SQ_OK;
    if (Clock::now() < scripting->m_Deadline)
        return SQ_OK;
    // Uncatchable: the script ends here, and so does every script still on the stack.
    char message[128];
    std::snprintf(message, sizeof message, "A script ran for more than %" PRIu32 " ms and was stopped",
                  scripting->m_uiScriptTimeLimitMs);
    scripting->m_bStopReported = true;
    return sq_throwerror(v, message);
}

} // namespace Corvane3D
