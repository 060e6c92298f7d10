// Runaway scripts: endless loops, memory without end and deep recursion end in script errors while
// the engine stays usable.

#include "LuaTestSupport.h"

namespace LuaTest {
namespace {

struct LuaLimitsTest : LuaFixture {
    LuaLimitsTest() { lua->SetScriptTimeLimit(200); }
};

TEST_F(LuaLimitsTest, EndlessLoopsAreStoppedWhereverTheyRun)
{
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"plain loop", "while true do end"},
        {"loop that catches every error", "while true do pcall(function() while true do end end) end"},
        {"loop with a message handler", "while true do xpcall(function() while true do end end, function() while true do end end) end"},
        {"loop in a coroutine", "coroutine.resume(coroutine.create(function() while true do end end))"},
        {"loop in a wrapped coroutine that catches", "while true do pcall(coroutine.wrap(function() while true do end end)) end"},
        {"loop in a native's callback", "test.call(function() while true do end end) while true do end"},
        {"loop in a finaliser", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()"},
        {"loop in a metamethod", "local t = setmetatable({}, {__index = function() while true do end end}) return t.x"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(Run(c.code)) << c.name;
        EXPECT_TRUE(LogHas(LOG_ERROR, "A script ran for more than 200 ms and was stopped")) << c.name << "\n" << LogText();
        EXPECT_TRUE(LogHas(LOG_ERROR, "SCRIPT ERROR:")) << c.name;
        // The next run is not stopped by the last one's expiry.
        EXPECT_TRUE(EvalBool("local n = 0 for i = 1, 100000 do n = n + i end return n > 0")) << c.name;
    }
}

TEST_F(LuaLimitsTest, AScriptAllocatingWithoutEndHitsTheMemoryLimit)
{
    // Filling the limit takes the sanitizer build longer than the short time limit.
    lua->SetScriptTimeLimit(CLuaScripting::DefaultScriptTimeLimitMs);
    lua->SetMemoryLimit(size_t(24) << 20);
    const char* const bombs[] = {
        "local t = {} for i = 1, 1e9 do t[i] = {} end",
        "local s = 'x' while true do s = s .. s end",
        "local t = {} for i = 1, 1e9 do t[#t + 1] = string.rep('y', 1000) .. i end",
        "return string.rep('z', 1 << 30)",
    };
    for (const char* bomb : bombs) {
        log.lines.clear();
        EXPECT_FALSE(Run(bomb)) << bomb;
        EXPECT_TRUE(LogHas(LOG_ERROR, "not enough memory")) << bomb << "\n" << LogText();
        EXPECT_TRUE(LogHas(LOG_ERROR, "(Lua scripts may hold 24 MiB together)"))
            << bomb << "\n" << LogText();
        lua->CollectGarbage();
        EXPECT_LT(lua->GetMemoryUsage(), size_t(8) << 20) << bomb;
        EXPECT_TRUE(EvalBool("return #string.rep('ok', 1000) == 2000")) << bomb;
    }
    // A script can catch the error and go on.
    EXPECT_TRUE(EvalBool("local ok = pcall(function() local t = {} for i = 1, 1e9 do t[i] = i end end) return not ok"));
}

TEST_F(LuaLimitsTest, DeepRecursionIsACatchableError)
{
    lua->SetScriptTimeLimit(CLuaScripting::DefaultScriptTimeLimitMs);
    struct Case {
        const char* code;
        // What the script's pcall receives; the overflow itself is always in the log or the message.
        const char* error;
    };
    const Case cases[] = {
        {"local function f() return f() + 1 end return select(2, pcall(f))", "stack overflow"},
        // Each native level fails its own call in turn, back up to the script's pcall.
        {"local function f() return 1 + test.call(f) end return select(2, pcall(f))", "call failed"},
        {"local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return select(2, pcall(function() return t.x end))",
         "stack overflow"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        const std::string message = EvalString(c.code);
        EXPECT_NE(message.find(c.error), std::string::npos) << c.code << "\n" << message;
        EXPECT_TRUE(message.find("stack overflow") != std::string::npos || LogHas(LOG_ERROR, "stack overflow"))
            << c.code;
        EXPECT_TRUE(EvalBool("return true")) << c.code;
    }
}

TEST_F(LuaLimitsTest, ACppExceptionFromANativeBecomesAScriptError)
{
    // Hazard: a C++ exception crossing Lua's frames was taken for a Lua error with a garbage value.
    scripting.GetGlobal()->RegisterFunction("throwing", "", [](CNativeState*, int, void*) -> bool {
        throw std::runtime_error("thrown by the native");
    });
    CLuaScriptEnvironment* environment = NewEnvironment();
    EXPECT_EQ(EvalString("local ok, message = pcall(function() throwing() end) return message", environment),
              "eval.lua:1: thrown by the native");
    EXPECT_FALSE(Run("throwing()", environment));
    EXPECT_TRUE(LogHas(LOG_ERROR, "SCRIPT ERROR: test.lua:1: thrown by the native"));
}

} // namespace
} // namespace LuaTest
