/*
 * Gives scripts setTimeout, setInterval, setImmediate and three clear functions, all backed by one
 * CTimerHandlers table that arrives as private data. Each start function checks its function
 * argument and, where there is one, a delay in milliseconds. StartTimer then creates a timer,
 * registers it with the table and copies the remaining script arguments into it. The three clear
 * names share one native, which removes a timer only when this table owns it. RegisterFunctions
 * also creates the script class Timer and binds it to CScriptTimer.
 */
#include "Scripting/TimerHandlers.h"

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

namespace Corvane3D::TimerHandlers {

namespace {

// privateData is the CTimerHandlers passed as the last argument of each RegisterFunction call
// below.
CTimerHandlers* Table(void* privateData)
{
    return static_cast<CTimerHandlers*>(privateData);
}

// Makes and registers a timer for the function in argument 1 with the extra arguments from
// `firstExtra` on; returns it, or null when the table is full.
bool StartTimer(CNativeState* state, CTimerHandlers* table, double interval, int32_t count, size_t firstExtra)
{
    CFunction* function = nullptr;
    if (!state->CheckFunction(0, function))
        return false;
    // A value that passes the check but holds no function is refused with an argument error.
    if (!function)
        return state->ArgumentError("Function", 0);
    const size_t total = state->GetArgumentCount();
    // Arguments from firstExtra on go to the timer: with 5 arguments and firstExtra 2, extra is 3.
    // Fewer arguments than firstExtra give 0.
    const size_t extra = total > firstExtra ? total - firstExtra : 0;
    Strong<CScriptTimer> timer = table->CreateTimer(state->GetResource(), function, interval, count, extra);
    // When the table refuses the timer, the call still succeeds: it returns null and stores no
    // arguments.
    if (!table->AddTimer(timer)) {
        state->ReturnNull();
        return true;
    }
    for (size_t i = firstExtra; i < total; ++i)
        timer->GetArguments()->Add(state->GetArgument(i));
    state->ReturnObject(timer);
    return true;
}

bool CheckDelay(CNativeState* state, double& interval)
{
    uint32_t milliseconds = 0;
    // Argument 1 is whole milliseconds, so 1500 gives an interval of 1.5 seconds.
    if (!state->CheckNumber(1, milliseconds))
        return false;
    interval = double(milliseconds) / 1000.0;
    return true;
}

bool FunctionSetTimeout(CNativeState* state, int, void* privateData)
{
    CFunction* function = nullptr;
    double interval = 0.0;
    if (!state->CheckFunction(0, function) || !CheckDelay(state, interval))
        return false;
    // The timer's extra arguments start after the function and the delay. setInterval below
    // differs only by passing a count of 0 instead of 1.
    return StartTimer(state, Table(privateData), interval, 1, 2);
}

bool FunctionSetInterval(CNativeState* state, int, void* privateData)
{
    CFunction* function = nullptr;
    double interval = 0.0;
    if (!state->CheckFunction(0, function) || !CheckDelay(state, interval))
        return false;
    return StartTimer(state, Table(privateData), interval, 0, 2);
}

bool FunctionSetImmediate(CNativeState* state, int, void* privateData)
{
    // There is no delay argument, so the extra arguments begin right after the function.
    return StartTimer(state, Table(privateData), 0.0, 1, 1);
}

bool FunctionClearTimer(PrivateData<CTimerHandlers> table, CScriptTimer* timer)
{
    // A timer of another table (or one the table never held) is not this table's to remove.
    return timer->GetOwner() == table && table->RemoveTimer(timer);
}

} // namespace

void CTimerHandlers::RegisterFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();
    m_pTimerClass = global->NewClass("Timer");
    m_pScripting->SetNativeClass<CScriptTimer>(m_pTimerClass);
    global->RegisterFunction("setTimeout", "ci*", FunctionSetTimeout, this);
    global->RegisterFunction("setInterval", "ci*", FunctionSetInterval, this);
    global->RegisterFunction("setImmediate", "c*", FunctionSetImmediate, this);
    // All three clear names bind the same native, FunctionClearTimer.
    global->RegisterFunction("clearTimeout", "x", BindNative<FunctionClearTimer>, this);
    global->RegisterFunction("clearInterval", "x", BindNative<FunctionClearTimer>, this);
    global->RegisterFunction("clearImmediate", "x", BindNative<FunctionClearTimer>, this);
}

} // namespace Corvane3D::TimerHandlers
