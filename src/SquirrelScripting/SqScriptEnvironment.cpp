#include "SqInternal.h"

#include "Engine/TextStream.h"
#include "Scripting/DefineHandlers.h"

#include <new>

namespace Corvane3D {

namespace {

// The shared root table's entries every environment gets, under the same names.
constexpr const char* kRootEntries[] = {
    // base library
    "seterrorhandler", "setdebughook", "enabledebuginfo", "getstackinfos", "getroottable", "setroottable",
    "getconsttable", "setconsttable", "assert", "print", "error", "compilestring", "newthread", "suspend", "array",
    "type", "callee", "dummy", "collectgarbage", "resurrectunreachable", "_versionnumber_", "_version_", "_charsize_",
    "_intsize_", "_floatsize_",
    // blobs
    "blob", "casti2f", "castf2i", "swap2", "swap4", "swapfloat",
    // mathematics
    "sqrt", "sin", "cos", "asin", "acos", "log", "log10", "tan", "atan", "atan2", "pow", "floor", "ceil", "exp",
    "srand", "rand", "fabs", "abs", "RAND_MAX", "PI",
    // system
    "clock", "time", "date",
    // strings
    "regexp", "format", "strip", "lstrip", "rstrip", "split", "escape", "startswith", "endswith",
    // the console streams
    "stdout", "stdin", "stderr"};

// Cooperative threads: a function started with thread.create runs in a thread of its own until it
// calls thread.wait(milliseconds), and continues from a timer after that long.
constexpr const char kThreadPrelude[] = R"SQ(local function WakeUp(Thread, Call = false)
{
    local Result;
    try {
        Result = Call ? Thread.call() : Thread.wakeup();
    } catch (Exception) {
        return Exception;
    }
    if (Thread.getstatus() == "suspended")
        setTimeout(@() WakeUp(Thread), Result);
    return null;
}
thread <- {};
thread.create <- @(Function) WakeUp(::newthread(Function), true);
thread.wait <- ::suspend;
)SQ";

} // namespace

CSqScriptEnvironment::CSqScriptEnvironment(CSqScripting* scripting)
    : m_pScripting(scripting),
      m_pThreadObject(std::make_unique<tSquirrelStrongReference>(scripting)),
      m_pRootTable(std::make_unique<tSquirrelStrongReference>(scripting)),
      m_pConstants(std::make_unique<tSquirrelStrongReference>(scripting)),
      m_pLink(std::make_shared<CSqEnvironmentLink>())
{
    m_pLink->m_pEnvironment = this;
    m_pScripting->AddEnvironment(this);
}

CSqScriptEnvironment::~CSqScriptEnvironment()
{
    TearDown();
}

const HSQOBJECT& CSqScriptEnvironment::GetRootTable() const
{
    return m_pRootTable->Get();
}

void CSqScriptEnvironment::Detach()
{
    m_pLink->m_pEnvironment = nullptr;
    m_pThreadObject->Detach();
    m_pRootTable->Detach();
    m_pConstants->Detach();
    m_pThread = nullptr;
    m_pScripting = nullptr;
    m_bDestroyed = true;
}

void CSqScriptEnvironment::TearDown()
{
    m_bDestroyed = true;
    m_pLink->m_pEnvironment = nullptr;
    CSqScripting* scripting = m_pScripting;
    if (!scripting)
        return;
    m_pScripting = nullptr;
    scripting->RemoveEnvironment(this);
    scripting->ReleaseHoldersOf(this);
    HSQUIRRELVM main = scripting->GetMainVM();
    // Everything the scripts kept goes now, even values that refer to each other; closures reach the
    // root table only weakly, so nothing of it outlives the environment.
    if (!m_pRootTable->IsNull()) {
        m_pRootTable->Push(main);
        sq_clear(main, -1);
        sq_pop(main, 1);
    }
    m_pThread = nullptr;
    m_pRootTable->Clear();
    m_pThreadObject->Clear();
    m_pConstants->Clear();
    sq_collectgarbage(main);
}

void CSqScriptEnvironment::Destroy()
{
    // Natives that the still running code calls act for no resource: it may be gone.
    m_pResource = nullptr;
    m_bDestroyed = true;
    m_pLink->m_pEnvironment = nullptr;
    // Code of this environment still on the stack finishes first; its last entry deletes it.
    if (m_iEntryDepth > 0) {
        m_bDeleteWhenIdle = true;
        return;
    }
    delete this;
}

void CSqScriptEnvironment::Leave()
{
    if (--m_iEntryDepth == 0 && m_bDeleteWhenIdle)
        delete this;
}

bool CSqScriptEnvironment::Initialise()
{
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    CSqStackGuard guard(main);
    m_pThread = sq_newthread(main, CSqScripting::InitialStackSize);
    if (!m_pThread)
        return false;
    m_pThreadObject->Set(main, -1);
    sq_pop(main, 1);
    sq_setforeignptr(m_pThread, m_pScripting);
    if (!MakeRootTable() || !MakeConstantTable()) {
        if (Context* log = GetContext())
            log->LogError("Unable to make a Squirrel environment");
        return false;
    }
    // A prelude that does not compile leaves the environment without thread helpers; it is logged.
    DoText(kThreadPrelude, sizeof(kThreadPrelude) - 1, "builtin");
    return true;
}

bool CSqScriptEnvironment::MakeRootTable()
{
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    CSqStackGuard guard(main);
    sq_pushroottable(main);
    sq_newtableex(main, SQInteger(std::size(kRootEntries)));
    for (const char* name : kRootEntries) {
        sq_pushstring(main, name, -1);
        sq_pushstring(main, name, -1);
        if (SQ_FAILED(sq_rawget(main, -4))) {
            sq_pop(main, 1);
            continue;
        }
        sq_newslot(main, -3, SQFalse);
    }
    if (!SquirrelUtil::RegisterFunctions(m_pScripting, main, m_pScripting->GetScripting()->GetGlobal()))
        return false;
    m_pRootTable->Set(main, -1);
    sq_move(m_pThread, main, -1);
    return SQ_SUCCEEDED(sq_setroottable(m_pThread));
}

bool CSqScriptEnvironment::MakeConstantTable()
{
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    CSqStackGuard guard(main);
    m_pScripting->GetBaseConstants().Push(main);
    if (SQ_FAILED(sq_clone(main, -1)))
        return false;
    // Defines are compile-time constants of this environment only.
    if (const CDefineHandlers* defines = m_pScripting->GetScripting()->GetDefineHandlers()) {
        for (const CDefineHandlers::IntDefine& define : defines->GetDefines()) {
            sq_pushstring(main, define.m_name.data(), SQInteger(define.m_name.size()));
            sq_pushinteger(main, define.m_bUnsigned ? SQInteger(define.GetUnsigned()) : SQInteger(define.GetSigned()));
            sq_rawset(main, -3);
        }
    }
    m_pConstants->Set(main, -1);
    return true;
}

void CSqScriptEnvironment::InstallTables(HSQOBJECT& saved)
{
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    sq_pushconsttable(main);
    sq_getstackobj(main, -1, &saved);
    m_pConstants->Push(main);
    sq_setconsttable(main);
    sq_addref(main, &saved);
    sq_pop(main, 1);
}

void CSqScriptEnvironment::RestoreTables(const HSQOBJECT& saved)
{
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    // A script that replaced its constant table with setconsttable keeps its replacement.
    sq_pushconsttable(main);
    m_pConstants->Set(main, -1);
    sq_pop(main, 1);
    sq_pushobject(main, saved);
    sq_setconsttable(main);
    HSQOBJECT held = saved;
    sq_release(main, &held);
}

bool CSqScriptEnvironment::DoFile(Stream* stream, const char* name)
{
    if (!stream)
        return false;
    // The text goes to the compiler as the UTF-8 bytes it is: strings reach natives unchanged.
    CTextReader reader(stream);
    size_t length = 0;
    const char* text = reader.LoadText(&length);
    return DoText(text ? text : "", text ? length : 0, name);
}

bool CSqScriptEnvironment::DoText(const char* text, size_t length, const char* name)
{
    if (m_bDestroyed || !m_pScripting || !m_pThread)
        return false;
    try {
        CSqEntry entry(m_pScripting, this);
        HSQUIRRELVM v = m_pThread;
        CSqStackGuard guard(v);
        if (SQ_FAILED(sq_compilebuffer(v, text, SQInteger(length), name ? name : "", SQTrue)))
            return false;
        sq_pushroottable(v);
        return SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    } catch (const std::bad_alloc&) {
        if (Context* log = GetContext())
            log->LogError("sqvm: out of memory while running %s.", name ? name : "");
        return false;
    }
}

} // namespace Corvane3D
