// Times a Squirrel loop that calls a server native through the binding against the same loop calling a
// bare native closure of the interpreter, and prints the ratio (target: at most 2x).

#include "Engine/Context.h"
#include "Engine/Scripting.h"
#include "SquirrelScripting/SqScriptEnvironment.h"
#include "SquirrelScripting/SqScripting.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace Corvane3D;

namespace {

int64_t g_sum = 0;

// The same work on both sides: add the integer argument to a sum and return it.
bool NativeAdd(CNativeState* state, int, void*)
{
    int32_t value = 0;
    if (!state->CheckNumber(0, value))
        return false;
    g_sum += value;
    state->ReturnNumber(value);
    return true;
}

SQInteger BareAdd(HSQUIRRELVM v)
{
    SQInteger value = 0;
    if (SQ_FAILED(sq_getinteger(v, 2, &value)))
        return sq_throwerror(v, "integer expected");
    g_sum += value;
    sq_pushinteger(v, value);
    return 1;
}

// Processor time of this thread in milliseconds: a busy shared machine disturbs it far less than
// wall time.
double CpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

double TimeScript(CSqScriptEnvironment* environment, const std::string& code, int runs)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = CpuMilliseconds();
        if (!environment->DoText(code.data(), code.size(), "bench.nut")) {
            std::fprintf(stderr, "the benchmark script failed\n");
            std::exit(1);
        }
        const double elapsed = CpuMilliseconds() - start;
        best = elapsed < best ? elapsed : best;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? std::atol(argv[1]) : 2000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    Context context;
    GGlobal.m_pContext = &context;
    {
        CScripting scripting;
        scripting.GetGlobal()->RegisterFunction("add", "i", NativeAdd, nullptr);
        auto engine = std::make_unique<CSqScripting>(&scripting);
        CSqScripting* sq = engine.get();
        scripting.AddVM(CSqScripting::GetId(), std::move(engine));
        scripting.DefineAllClasses();
        CScriptEnvironmentPtr holder = sq->CreateEnvironment("bench");
        auto* environment = static_cast<CSqScriptEnvironment*>(holder.get());
        sq->SetScriptTimeLimit(0);

        // The bare closure goes into the same environment's root table under another name.
        HSQUIRRELVM v = environment->GetThread();
        sq_pushroottable(v);
        sq_pushstring(v, "bareadd", -1);
        sq_newclosure(v, BareAdd, 0);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);

        const std::string loop = "local s = 0; for (local i = 0; i < " + std::to_string(iterations) + "; ++i) s += ";
        const double bare = TimeScript(environment, loop + "bareadd(i & 1023);", runs);
        const double bound = TimeScript(environment, loop + "add(i & 1023);", runs);
        const double ratio = bound / (bare > 0.001 ? bare : 0.001);
        std::printf("%-24s %10s %10s %8s\n", "benchmark", "binding ms", "bare ms", "ratio");
        std::printf("%-24s %10.1f %10.1f %7.2fx\n", "native call loop", bound, bare, ratio);
        std::printf("target (binding within 2x of a bare native closure): %s\n", ratio <= 2.0 ? "met" : "missed");
    }
    GGlobal.m_pContext = nullptr;
    return g_sum == 0 ? 1 : 0;
}
