// Times a Lua loop that calls a registered native ("add", through the binding's whole call path:
// argument conversion, native state, result conversion) against the same loop calling a bare
// lua_CFunction registered directly, in the same process and state, and prints the ratio.
//
//     luabench [calls]      (default ten million)

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"
#include "LuaScripting/LuaScriptEnvironment.h"
#include "LuaScripting/LuaScripting.h"

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace Corvane3D;

namespace {

int BareAdd(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
    return 1;
}

// Processor time of this thread: a busy shared machine disturbs it far less than wall time.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Best of `runs` timings of `code`, in seconds; negative when the chunk failed.
double Best(CLuaScriptEnvironment* environment, const std::string& code, int runs)
{
    double best = -1.0;
    for (int i = 0; i < runs; ++i) {
        const double start = CpuSeconds();
        if (!environment->DoText(code.data(), code.size(), "bench.lua"))
            return -1.0;
        const double elapsed = CpuSeconds() - start;
        if (best < 0.0 || elapsed < best)
            best = elapsed;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000000L;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

    CScripting scripting;
    auto engine = std::make_unique<CLuaScripting>(&scripting);
    CLuaScripting* lua = engine.get();
    scripting.AddVM(CLuaScripting::GetId(), std::move(engine));
    scripting.GetGlobal()->RegisterFunction("add", "nn", BindNative<[](double a, double b) { return a + b; }>);
    scripting.DefineAllClasses();
    lua->SetScriptTimeLimit(0);

    CScriptEnvironmentPtr holder = lua->CreateEnvironment("bench");
    auto* environment = static_cast<CLuaScriptEnvironment*>(holder.get());
    if (!environment) {
        std::fprintf(stderr, "no Lua environment\n");
        return 1;
    }
    // The bare function goes straight into this environment's globals.
    lua_State* L = lua->GetState();
    environment->PushGlobals(L);
    lua_pushcfunction(L, BareAdd);
    lua_setfield(L, -2, "bareAdd");
    lua_pop(L, 1);

    auto loop = [calls](const char* function) {
        return "local f, s = " + std::string(function) + ", 0 for i = 1, " + std::to_string(calls) +
               " do s = f(s, 1) end assert(s == " + std::to_string(calls) + ")";
    };
    const double bare = Best(environment, loop("bareAdd"), runs);
    const double native = Best(environment, loop("add"), runs);
    if (bare <= 0.0 || native <= 0.0) {
        std::fprintf(stderr, "a benchmark loop failed\n");
        return 1;
    }
    const double ratio = native / bare;
    std::printf("%-28s %10s %12s\n", "loop", "calls", "ms");
    std::printf("%-28s %10ld %12.1f\n", "bare lua_CFunction", calls, bare * 1000.0);
    std::printf("%-28s %10ld %12.1f\n", "registered native", calls, native * 1000.0);
    std::printf("native/bare ratio: %.2f (target: at most 2.00) %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    return 0;
}
