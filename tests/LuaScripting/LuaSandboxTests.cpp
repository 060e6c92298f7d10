// What a resource's Lua code can reach: its own globals and library copies, nothing of the
// process, the file system, the shared state or other resources.

#include "LuaTestSupport.h"

#include "Scripting/DefineHandlers.h"

namespace LuaTest {
namespace {

using LuaSandboxTest = LuaFixture;

// Each name is evaluated as an expression, so a dotted name also needs its library table present:
// if os itself were missing, indexing it would fail and EvalBool would return false.
TEST_F(LuaSandboxTest, DangerousFunctionsAreAbsent)
{
    const char* const absent[] = {
        "dofile", "loadfile", "require", "package", "loadstring",
        "os.execute", "os.getenv", "os.remove", "os.rename", "os.tmpname", "os.exit", "os.setlocale",
        "io.lines", "io.open", "io.popen", "io.input", "io.output", "io.read", "io.close", "io.stdin",
        "io.tmpfile", "debug.getinfo", "debug.getregistry", "debug.getupvalue", "debug.setupvalue",
        "debug.upvaluejoin", "debug.sethook", "debug.gethook", "debug.getlocal", "debug.setlocal",
        "debug.getmetatable", "debug.setmetatable", "debug.getuservalue", "debug.setuservalue", "debug.debug",
    };
    for (const char* name : absent)
        EXPECT_TRUE(EvalBool(std::string("return ") + name + " == nil")) << name << "\n" << LogText();
    // Functions that stay available, including load and the remaining parts of os, io and debug.
    const char* const present[] = {"debug.traceback", "os.time", "os.clock", "io.write", "string.format",
                                   "table.concat", "math.floor", "utf8.char", "coroutine.create", "load",
                                   "print", "collectgarbage", "pcall", "setmetatable", "_G"};
    for (const char* name : present)
        EXPECT_TRUE(EvalBool(std::string("return ") + name + " ~= nil")) << name;
}

TEST_F(LuaSandboxTest, PrecompiledChunksAreRefusedWhateverTheMode)
{
    const char* const modes[] = {"nil", "'b'", "'bt'", "'t'"};
    // Every mode, including the text-only 't' and the default nil, must refuse the string.dump
    // output with a message mentioning 'binary'.
    for (const char* mode : modes) {
        const std::string code = std::string("local dumped = string.dump(function() return 1 end)\n"
                                             "local f, message = load(dumped, 'dumped', ") +
                                 mode + ")\nreturn f == nil and message:find('binary') ~= nil";
        EXPECT_TRUE(EvalBool(code)) << mode << "\n" << LogText();
    }
    // A reader function that hands the binary form piece by piece fares no better.
    EXPECT_TRUE(EvalBool("local dumped, done = string.dump(function() end), false\n"
                         "local f = load(function() if done then return nil end done = true return dumped end)\n"
                         "return f == nil"));
}

TEST_F(LuaSandboxTest, LoadRunsTextInTheCallersEnvironmentOrTheOneGiven)
{
    // Without an environment argument, load sees the caller's globals; the fourth argument
    // replaces them with the given table.
    EXPECT_EQ(EvalString("answer = 'mine'\nreturn load('return answer')()"), "mine");
    EXPECT_EQ(EvalString("return load('return answer', 'chunk', 't', {answer = 'given'})()"), "given");
    // The reader is called until it returns nil, here yielding 'return ' and then '"pieces"'
    // before parts[3] is nil.
    EXPECT_EQ(EvalString("local parts = {'return ', '\"pieces\"'}\nlocal i = 0\n"
                         "return load(function() i = i + 1 return parts[i] end)()"),
              "pieces");
    // A reader returning a non-string makes load return its message as the second result, tagged
    // with the calling chunk's name and line.
    EXPECT_EQ(EvalString("local f, message = load(function() return {} end)\nreturn message"),
              "eval.lua:1: reader function must return a string");
    EXPECT_EQ(EvalString("local f, message = load('return +')\nreturn tostring(f) .. ' ' .. type(message)"),
              "nil string");
}

TEST_F(LuaSandboxTest, SharedMetatablesAndTheCollectorsSettingsAreOutOfReach)
{
    // By Lua's getmetatable rules, false means each metatable carries a __metatable field of
    // false, so scripts cannot reach the shared metatables themselves.
    EXPECT_TRUE(EvalBool("return getmetatable('') == false"));
    EXPECT_TRUE(EvalBool("return getmetatable(io.stdout) == false"));
    EXPECT_TRUE(EvalBool("return getmetatable(test.makeThing('a')) == false"));
    EXPECT_TRUE(EvalBool("return getmetatable(test.Thing) == false"));
    // Querying memory use and running a full collection are allowed; the full collection returns
    // 0.
    EXPECT_TRUE(EvalBool("return type(collectgarbage('count')) == 'number' and collectgarbage() == 0"));
    // Each option that would change or stop the collector raises an error, and the collector is
    // still running after each attempt.
    for (const char* option : {"stop", "restart", "setpause", "setstepmul", "generational"}) {
        EXPECT_TRUE(EvalBool(std::string("return not pcall(collectgarbage, '") + option + "')")) << option;
        EXPECT_TRUE(EvalBool("return collectgarbage('isrunning')")) << option;
    }
    // The standard files cannot be closed or read through what is left.
    EXPECT_TRUE(EvalBool("return io.stdout:close() == nil"));
}

TEST_F(LuaSandboxTest, EnvironmentsKeepTheirGlobalsLibrariesAndClassTablesApart)
{
    CLuaScriptEnvironment* first = NewEnvironment();
    CLuaScriptEnvironment* second = NewEnvironment();
    // Only the first environment is changed: a library copy, a global, a library entry, a class
    // method, a raw class table field and print.
    ASSERT_TRUE(Run("string.shout = function(s) return s:upper() end\n"
                    "counter = 1\n"
                    "table.insert = nil\n"
                    "test.Thing.describe = function() return 'hijacked' end\n"
                    "rawset(test.Thing, 'extra', 1)\n"
                    "_G.print = nil\n",
                    first));
    // None of the first environment's changes shows up in the second.
    EXPECT_TRUE(EvalBool("return string.shout == nil and counter == nil and table.insert ~= nil", second));
    EXPECT_TRUE(EvalBool("return test.Thing.extra == nil and print ~= nil", second));
    // The hijacked describe stays with the first environment; the second still gets the native
    // method, both as a method call and through the class.
    EXPECT_EQ(EvalString("return test.makeThing('x'):describe()", second), "thing:x");
    EXPECT_EQ(EvalString("return test.Thing.describe(test.makeThing('y'))", second), "thing:y");
    // The string methods of every resource are the shared ones, untouched by either copy.
    EXPECT_TRUE(EvalBool("return ('a').shout == nil", first));
    EXPECT_TRUE(EvalBool("return _G ~= nil and _G.counter == nil", second));
}

TEST_F(LuaSandboxTest, PrintJoinsItsArgumentsWithTabsThroughTheGlobalTostring)
{
    ASSERT_TRUE(Run("print(1, nil, true, 'text')"));
    EXPECT_TRUE(LogHas(LOG_INFO, "1\tnil\ttrue\ttext"));
    // Replacing the global tostring changes how print formats every argument.
    ASSERT_TRUE(Run("tostring = function(v) return '<' .. type(v) .. '>' end\nprint(2, {})"));
    EXPECT_TRUE(LogHas(LOG_INFO, "<number>\t<table>"));
    // A tostring that returns a table fails the chunk with print's error.
    ASSERT_FALSE(Run("tostring = function() return {} end\nprint(3)"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "'tostring' must return a string to 'print'"));
}

TEST_F(LuaSandboxTest, NamespacesPublishFunctionsPropertiesAndAliases)
{
    EXPECT_TRUE(EvalBool("return tests == test and type(test.echo) == 'function'"));
    EXPECT_EQ(EvalString("return test.echo('round')"), "round");
    // thingCount reads 0 while no Thing lives, and writing it fails as a read-only property.
    EXPECT_TRUE(EvalBool("return test.thingCount == 0"));
    ASSERT_FALSE(Run("test.thingCount = 5"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "property 'thingCount' readonly"));
    ASSERT_FALSE(Run("test.noSuchThing = 5"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "property 'noSuchThing' not found"));
    // The root namespace takes ordinary globals; a namespace's own entries can be replaced in it.
    EXPECT_EQ(EvalString("fresh = 'global'\nreturn fresh"), "global");
    // Replacing a function entry of the namespace is allowed, unlike writing a property.
    EXPECT_EQ(EvalString("test.echo = function() return 'mine' end\nreturn test.echo('x')"), "mine");
}

TEST_F(LuaSandboxTest, DefinesAreIntegerGlobalsReadAsSignedOrUnsigned)
{
    // Defines reach the core only while NewEnvironment runs; the checks after
    // SetDefineHandlers(nullptr) show the values are set in the environment when it is created.
    CDefineHandlers defines;
    defines.Define("SIGNED_MINUS_ONE", int32_t(-1));
    defines.Define("UNSIGNED_ALL_BITS", uint32_t(0xFFFFFFFFu));
    scripting.SetDefineHandlers(&defines);
    CLuaScriptEnvironment* environment = NewEnvironment();
    scripting.SetDefineHandlers(nullptr);
    EXPECT_EQ(EvalString("return tostring(SIGNED_MINUS_ONE)", environment), "-1");
    // 0xFFFFFFFF given as uint32_t reads as 4294967295 and stays an integer, while -1 given as
    // int32_t keeps its sign.
    EXPECT_EQ(EvalString("return tostring(UNSIGNED_ALL_BITS)", environment), "4294967295");
    EXPECT_EQ(EvalString("return math.type(UNSIGNED_ALL_BITS)", environment), "integer");
}

TEST_F(LuaSandboxTest, ErrorsAreLoggedWithFileAndLineAndFailTheChunk)
{
    struct Case {
        const char* code;
        const char* logged;
    };
    const Case cases[] = {
        {"local a = 1\nlocal = 2\n", "SCRIPT ERROR: broken.lua:2:"},
        {"local a = 1\n\nerror('deliberate')\n", "SCRIPT ERROR: broken.lua:3: deliberate"},
        {"local t = nil\nreturn t.field\n", "SCRIPT ERROR: broken.lua:2: attempt to index a nil value"},
        {"\ntest.fail('native says no')\n", "SCRIPT ERROR: broken.lua:2: native says no"},
        {"test.needString(5)\n", "SCRIPT ERROR: broken.lua:1: Expected string for argument 1"},
        {"error({})\n", "SCRIPT ERROR: (error object is a table value)"},
        {"\xEF\xBB\xBF" "error('after a byte-order mark')\n", "SCRIPT ERROR: broken.lua:1: after a byte-order mark"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(Run(c.code, nullptr, "broken.lua")) << c.code;
        EXPECT_TRUE(LogHas(LOG_ERROR, c.logged)) << c.code << "\n" << LogText();
    }
    // The environment stays usable after every one of them.
    EXPECT_TRUE(EvalBool("return true"));
}

TEST_F(LuaSandboxTest, ThreadsWaitOnTimersAndReportTheirErrors)
{
    // The thread records 'before' at once, waits 250 ms, records 'after', waits again and then
    // raises.
    ASSERT_TRUE(Run("thread.create(function()\n"
                    "    test.record('before')\n"
                    "    thread.wait(250)\n"
                    "    test.record('after')\n"
                    "    thread.wait(250)\n"
                    "    error('late failure')\n"
                    "end)\n"));
    ASSERT_EQ(recorded.size(), 1u);
    // Tick frames are 0.1 s, so two frames give 0.2 s, short of the 250 ms wait, and two more give
    // 0.4 s, past it.
    Tick(2);
    EXPECT_EQ(recorded.size(), 1u);
    Tick(2);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(StringOf(Recorded(1, 0)), "after");
    // Four more frames bring the total to 0.8 s, past the second wait that began near 0.4 s, so
    // the thread raises and its error is logged.
    Tick(4);
    EXPECT_TRUE(LogHas(LOG_ERROR, "late failure")) << LogText();
}

} // namespace
} // namespace LuaTest
