// Lua and JavaScript in one scripting core: functions of each language call the other's, and
// values cross both ways as plain data.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"
#include "Engine/ScriptTestNatives.h"

#include "Engine/Context.h"
#include "Engine/Scripting.h"
#include "JSScripting/JSScriptEnvironment.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScriptEnvironment.h"
#include "LuaScripting/LuaScripting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Corvane3D;
using namespace NativeTest;
using namespace ScriptTest;

// The JavaScript engine starts once for the whole test process (it cannot start again after it has
// shut down) and shuts down after the last test.
class CJSEngineEnvironment : public ::testing::Environment {
public:
    // SetUp runs once before the first test and TearDown once after the last, so the engine is up
    // exactly as long as the lifetime object held here exists.
    void SetUp() override { m_pLifetime = std::make_unique<CJSEngineLifetime>(); }
    void TearDown() override { m_pLifetime.reset(); }

private:
    std::unique_ptr<CJSEngineLifetime> m_pLifetime;
};

// GoogleTest owns registered environments.
const ::testing::Environment* const g_pEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<CJSEngineEnvironment>().release());

// Each test gets one scripting core holding both a Lua and a JavaScript VM, and one environment
// per language; lua and js only point at VMs that the core owns after AddVM.
struct LuaJavaScriptTest : ::testing::Test, ScriptTestNatives {
    ArgumentTest::LogCapture log;
    CScripting scripting;
    CLuaScripting* lua = nullptr;
    CJSScripting* js = nullptr;
    CScriptEnvironmentPtr luaHolder;
    CScriptEnvironmentPtr jsHolder;

    LuaJavaScriptTest()
    {
        // The raw pointer is taken before std::move hands the engine to the core, because
        // luaEngine is empty afterwards.
        auto luaEngine = std::make_unique<CLuaScripting>(&scripting);
        lua = luaEngine.get();
        scripting.AddVM(CLuaScripting::GetId(), std::move(luaEngine));
        auto jsEngine = std::make_unique<CJSScripting>(&scripting);
        js = jsEngine.get();
        scripting.AddVM(CJSScripting::GetId(), std::move(jsEngine));
        // Natives are registered and classes defined only once both VMs are in the core; the two
        // environments are created last, through the kept VM pointers.
        RegisterScriptTestNatives(scripting);
        scripting.DefineAllClasses();
        luaHolder = lua->CreateEnvironment("lua");
        jsHolder = js->CreateEnvironment("js");
    }

    // ScriptTestNatives is a base class, so it would be destroyed after scripting; its values are
    // cleared here while both VMs still exist, and the environments are released next, before any
    // member goes.
    ~LuaJavaScriptTest() override
    {
        ClearScriptTestNatives();
        luaHolder.reset();
        jsHolder.reset();
    }

    // Runs code as a chunk named lua.lua and returns its first result as native code receives it,
    // or null when the chunk fails; the cast holds because luaHolder came from the Lua VM.
    Strong<CArgument> EvalLua(const std::string& code)
    {
        auto result = MakeStrong<CReturnValue>();
        auto* environment = static_cast<CLuaScriptEnvironment*>(luaHolder.get());
        if (!environment->DoText(code.data(), code.size(), "lua.lua", result))
            return nullptr;
        return Strong<CArgument>(result->GetAt(0));
    }

    Strong<CArgument> EvalJS(const std::string& code)
    {
        auto result = MakeStrong<CReturnValue>();
        auto* environment = static_cast<CJSScriptEnvironment*>(jsHolder.get());
        if (!environment->DoText(code.data(), code.size(), "js.js", result))
            return nullptr;
        return Strong<CArgument>(result->GetAt(0));
    }

    std::string LogText() const
    {
        std::string text;
        for (const auto& line : log.lines)
            text += line.text + "\n";
        return text;
    }
};

// Lua's description of a value: type names, sorted keys, nested tables.
constexpr const char kDescribe[] = R"LUA(
function describe(v)
    if type(v) ~= "table" then return (math.type(v) or type(v)) .. ":" .. tostring(v) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. describe(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
end
)LUA";

TEST_F(LuaJavaScriptTest, JavaScriptValuesReachLuaAsPlainData)
{
    // Defines the global describe in the Lua environment; every case below depends on it.
    ASSERT_TRUE(EvalLua(kDescribe));
    struct Case {
        const char* js;
        const char* lua;
    };
    // Each JavaScript source is a function that Lua calls and describes. JavaScript's null inside
    // an array becomes nil, so [true, null] describes as {1=boolean:true}; 1 arrives as an integer
    // while 1.5 stays a float.
    const Case cases[] = {
        {"() => ({a: 1, b: {c: 'x', d: [true, null]}})", "{a=integer:1,b={c=string:x,d={1=boolean:true}}}"},
        {"() => [1.5, 'two', {three: 3}]", "{1=float:1.5,2=string:two,3={three=integer:3}}"},
        {"() => ({})", "{}"},
        // Getters are not run and symbols are skipped: only plain data crosses.
        {"() => ({get g() { throw new Error('ran'); }, v: 2, [Symbol('s')]: 1})", "{v=integer:2}"},
        {"() => ({f: () => 1}.f)", "function:"},
    };
    for (const Case& c : cases) {
        // The test relies on test.give handing this JavaScript function to Lua, where calling it
        // crosses into JavaScript and converts its result back.
        gift = EvalJS(c.js);
        ASSERT_TRUE(gift) << c.js << "\n" << LogText();
        Strong<CArgument> seen = EvalLua("return describe(test.give()())");
        ASSERT_TRUE(seen) << c.js << "\n" << LogText();
        // Only as many characters as the expectation has are compared, because the function case's
        // tostring continues after 'function:'.
        EXPECT_EQ(StringOf(seen).substr(0, std::string(c.lua).size()), c.lua) << c.js;
    }
}

TEST_F(LuaJavaScriptTest, AJavaScriptObjectThatContainsItselfIsRefusedInLua)
{
    // Hazard: following a self-containing object while converting it recursed for ever.
    gift = EvalJS("() => { const o = {name: 'loop'}; o.self = o; return o; }");
    ASSERT_TRUE(gift);
    // pcall catches the conversion error, so the chunk itself succeeds and returns the message as
    // its result.
    Strong<CArgument> message = EvalLua("local ok, message = pcall(function() return test.give()() end) return message");
    EXPECT_NE(StringOf(message).find("Value contains itself and cannot be converted"), std::string::npos)
        << StringOf(message) << "\n" << LogText();
    // The JavaScript side is left without a pending error and keeps running.
    Strong<CArgument> answer = EvalJS("String(1 + 1)");
    ASSERT_TRUE(answer);
    EXPECT_EQ(StringOf(answer), "2");
}

TEST_F(LuaJavaScriptTest, LuaTablesAndFunctionsReachJavaScriptAndComeBack)
{
    // 1 << 40 is 1099511627776, past 32 bits, so the expected text also shows this integer
    // crossing to JavaScript without being cut.
    gift = EvalLua("return function(callback) return callback({list = {10, 20}, big = 1 << 40}) end");
    ASSERT_TRUE(gift) << LogText();
    // JavaScript calls the Lua function with an arrow function; Lua's table reaches it as an
    // object whose list joins to '10,20', and the string it builds travels back through Lua to
    // JavaScript.
    Strong<CArgument> seen = EvalJS("test.give()((value) => value.list.join(',') + ' ' + value.big)");
    ASSERT_TRUE(seen) << LogText();
    EXPECT_EQ(StringOf(seen), "10,20 1099511627776");
}

} // namespace
