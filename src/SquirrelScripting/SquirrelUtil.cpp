// Holds on Squirrel values, the entry bracket, and the handlers through which the shared state reports
// to the log.

#include "SqInternal.h"

#include <cstdarg>
#include <cstdio>

namespace Corvane3D {

void tSquirrelStrongReference::Set(HSQUIRRELVM v, SQInteger index)
{
    HSQOBJECT object;
    sq_resetobject(&object);
    sq_getstackobj(v, index, &object);
    Set(object);
}

void tSquirrelStrongReference::Set(const HSQOBJECT& object)
{
    if (!m_pScripting)
        return;
    HSQUIRRELVM main = m_pScripting->GetMainVM();
    // Held before the old value goes: it may be the only owner of the new one.
    HSQOBJECT held = object;
    sq_addref(main, &held);
    HSQOBJECT old = m_Object;
    m_Object = held;
    if (!m_bRegistered) {
        m_pScripting->AddHolder(this);
        m_bRegistered = true;
    }
    sq_release(main, &old);
}

HSQOBJECT tSquirrelStrongReference::Take()
{
    HSQOBJECT object = m_Object;
    sq_resetobject(&m_Object);
    if (m_bRegistered && m_pScripting)
        m_pScripting->RemoveHolder(this);
    m_bRegistered = false;
    return object;
}

void tSquirrelStrongReference::Clear()
{
    if (!m_pScripting)
        return;
    HSQOBJECT object = Take();
    sq_release(m_pScripting->GetMainVM(), &object);
}

void tSquirrelStrongReference::Push(HSQUIRRELVM v) const
{
    if (m_pScripting)
        sq_pushobject(v, m_Object);
    else
        sq_pushnull(v);
}

void tSquirrelStrongReference::Detach()
{
    m_pScripting = nullptr;
    m_pOwner = nullptr;
    m_bRegistered = false;
    sq_resetobject(&m_Object);
}

CSqEntry::CSqEntry(CSqScripting* scripting, CSqScriptEnvironment* environment)
    : m_pScripting(scripting), m_pEnvironment(environment)
{
    sq_resetobject(&m_SavedConstants);
    m_pEnvironment->InstallTables(m_SavedConstants);
    m_pScripting->PushScriptEnvironment(m_pEnvironment);
    m_pEnvironment->Enter();
}

CSqEntry::~CSqEntry()
{
    m_pEnvironment->RestoreTables(m_SavedConstants);
    m_pScripting->PopScriptEnvironment();
    // May delete an environment that was destroyed while this code ran.
    m_pEnvironment->Leave();
}

namespace SquirrelUtil {

namespace {

// Squirrel's print and error functions reach the log through these: one line per call, at most 4095
// bytes of it.
void LogFormatted(int level, const SQChar* format, va_list arguments)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (Context* log = GetContext())
        log->LogMessage(level, "%s", buffer);
}

} // namespace

void PrintFunction(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(LOG_INFO, format, arguments);
    va_end(arguments);
}

void ErrorFunction(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(LOG_ERROR, format, arguments);
    va_end(arguments);
}

void CompileError(HSQUIRRELVM, const SQChar* description, const SQChar* source, SQInteger line, SQInteger column)
{
    if (Context* log = GetContext())
        log->LogError("sqvm: '%s' (Ln:%d Col:%d) : %s.", source ? source : "", int(line), int(column),
                      description ? description : "");
}

std::string ErrorText(HSQUIRRELVM v, const HSQOBJECT& error)
{
    if (sq_isstring(error)) {
        const SQChar* text = nullptr;
        SQInteger size = 0;
        sq_pushobject(v, error);
        sq_getstringandsize(v, -1, &text, &size);
        std::string result(text ? text : "", text ? size_t(size) : 0);
        sq_pop(v, 1);
        return result;
    }
    if (sq_isnull(error))
        return std::string();
    // Other thrown values are shown as tostring shows them.
    CSqStackGuard guard(v);
    sq_pushobject(v, error);
    const SQChar* text = nullptr;
    if (SQ_SUCCEEDED(sq_tostring(v, -1)) && SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text)
        return text;
    sq_reseterror(v);
    return std::string();
}

// Called by the shared state for an error that no try/catch of the failing machine handles, before the
// failing frames are left: the stack dump shows where it happened.
SQInteger RuntimeError(HSQUIRRELVM v)
{
    Context* log = GetContext();
    if (!log)
        return 0;
    HSQOBJECT error;
    sq_resetobject(&error);
    if (sq_gettop(v) >= 2)
        sq_getstackobj(v, 2, &error);
    const std::string text = ErrorText(v, error);
    if (!text.empty())
        log->LogError("sqvm: %s.", text.c_str());
    log->LogError("Stack Dump:");
    SQStackInfos info;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &info)); ++level) {
        log->LogError("[%d]: function [%s()] %s line [%d]\n", int(level),
                      info.funcname ? info.funcname : "unknown_function",
                      info.source ? info.source : "unknown_source_file", int(info.line));
    }
    return 0;
}

} // namespace SquirrelUtil
} // namespace Corvane3D
