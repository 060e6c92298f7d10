// The Squirrel binding: environments, the native call protocol, conversions, classes, errors and
// runaway scripts.

#include "SqTestSupport.h"

#include <cinttypes>

namespace {

using namespace SqTest;

using SqBinding = SqFixture;

// test.typeOf reports which argument type the binding built for each expression. The cases pin the
// integer boundary: 2147483646 and -2147483648 arrive as ARGUMENT_INTEGER, while 2147483647 and
// -2147483649 arrive as ARGUMENT_LONGINTEGER. Tables, classes and native functions arrive as
// ARGUMENT_SQREF, and script closures arrive as ARGUMENT_FUNCTION.
TEST_F(SqBinding, ScriptValuesReachNativesAsTheirArgumentTypes)
{
    const struct {
        const char* expression;
        const char* type;
    } cases[] = {
        {"null", "ARGUMENT_NIL"},
        {"true", "ARGUMENT_BOOLEAN"},
        {"2147483646", "ARGUMENT_INTEGER"},
        {"-2147483648", "ARGUMENT_INTEGER"},
        {"2147483647", "ARGUMENT_LONGINTEGER"},
        {"-2147483649", "ARGUMENT_LONGINTEGER"},
        {"1.5", "ARGUMENT_FLOAT"},
        {"\"text\"", "ARGUMENT_STRING"},
        {"[1, [2]]", "ARGUMENT_ARRAY"},
        {"{a = 1}", "ARGUMENT_SQREF"},
        {"class {}", "ARGUMENT_SQREF"},
        {"function() {}", "ARGUMENT_FUNCTION"},
        {"@(x) x", "ARGUMENT_FUNCTION"},
        {"blob(3)", "ARGUMENT_BYTES"},
        {"test.Thing(\"a\")", "ARGUMENT_OBJECT"},
        {"Vec3(1, 2, 3)", "ARGUMENT_VECTOR3D"},
        {"test.Thing.instance()", "ARGUMENT_NIL"},
        {"test.echo", "ARGUMENT_SQREF"},
    };
    // The expression text is streamed on failure, so a broken case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(EvalString(std::string("test.typeOf(") + c.expression + ")"), c.type) << c.expression;
}

// test.echo returns its argument unchanged, so each case is a full round trip through native code.
// 9007199254740993 is 2^53+1, which a double cannot hold exactly, so it shows the integer was not
// passed through floating point. The other cases cover an embedded zero byte (length 3), nested
// arrays with nulls, tables, blobs, closures that are still callable, and Vec3.
TEST_F(SqBinding, ValuesKeepTheirContentOnTheWayThroughNativeCode)
{
    const struct {
        const char* expression;
        const char* shown;
    } cases[] = {
        {"test.echo(2147483647)", "2147483647"},
        {"test.echo(9007199254740993)", "9007199254740993"},
        {"test.echo(-2147483649)", "-2147483649"},
        {"test.echo(-7)", "-7"},
        {"test.echo(0.5)", "0.5"},
        {"test.echo(\"a\\x00b\").len()", "3"},
        {"test.echo([1, \"two\", [3.5, null]])[2][0]", "3.5"},
        {"test.echo([1, null, 3]).len()", "3"},
        {"test.echo({a = 5}).a", "5"},
        {"test.echo(true)", "true"},
        {"typeof test.echo(null)", "null"},
        {"test.echo(blob(4)).len()", "4"},
        {"typeof test.echo(blob(4))", "blob"},
        {"test.echo(@(x) x * 2)(21)", "42"},
        {"test.echo(Vec3(1, 2, 3)).z", "3"},
    };
    // The parentheses keep operators inside the expression from binding to the "" + prefix, which
    // turns the result into a string.
    for (const auto& c : cases)
        EXPECT_EQ(EvalString("\"\" + (" + std::string(c.expression) + ")"), c.shown) << c.expression;
}

// This checks the opposite direction. Each native value is put in gift, handed out by test.give,
// and checked once with Squirrel's typeof and once with the matching expression from shows.
TEST_F(SqBinding, ArgumentValuesBecomeTheirSquirrelForms)
{
    // The map and array are built before the case table so the cases can hold strong references to
    // them.
    auto map = MakeStrong<CArgumentMap>();
    map->Set("key", MakeStrong<CArgumentInteger>(7));
    auto array = MakeStrong<CArgumentArray>();
    array->AddNumber(int32_t(1));
    array->AddString("x");
    const struct {
        Strong<CArgument> value;
        const char* typeName;
        std::string shown;
    } cases[] = {
        {MakeStrong<CArgumentInteger>(-3), "integer", "-3"},
        {MakeStrong<CArgumentLongInteger>(int64_t(1) << 40), "integer", "1099511627776"},
        {MakeStrong<CArgumentDouble>(0.1), "float", "0.1"},
        {MakeStrong<CArgumentFloat>(2.5f), "float", "2.5"},
        {MakeStrong<CArgumentBoolean>(false), "bool", "false"},
        {MakeStrong<CArgumentString>("a\0b", 3), "string", std::string("a\0b", 3)},
        {MakeStrong<CArgument>(ARGUMENT_NIL), "null", "null"},
        {MakeStrong<CArgument>(ARGUMENT_UNDEFINED), "null", "null"},
        {MakeStrong<CArgumentVector3D>(CVector3D{1, 2, 3}), "Vec3", "2"},
        {map, "table", "7"},
        {array, "array", "x"},
        {MakeStrong<CArgumentBytes>("abc", 3), "blob", "3"},
    };
    // shows runs parallel to cases. For example, index 8 reads v.y of Vec3(1,2,3) and gives "2",
    // index 10 reads the array's second element "x", and index 11 reads the blob's len() and gives
    // "3".
    const char* shows[] = {"v", "v", "v", "v", "v", "v", "v", "v", "v.y", "v.key", "v[1]", "v.len()"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // gift is a fixture field, so each pass replaces the value test.give returns.
        gift = cases[i].value;
        EXPECT_EQ(EvalString("typeof test.give()"), cases[i].typeName) << i;
        // The function is called at once so that v is a local that shows[i] can name.
        EXPECT_EQ(EvalString(std::string("(function() { local v = test.give(); return \"\" + ") + shows[i] + "; })()"),
                  cases[i].shown) << i;
    }
}

// test.hold keeps both the argument object and the whole argument list without cloning them. If
// argument storage were reused between calls, the earlier entries would read the later values.
TEST_F(SqBinding, ArgumentsANativeKeepsAreNotOverwrittenByLaterCalls)
{
    // Hazard: argument values recycled between calls changed under a native that kept them.
    ASSERT_TRUE(Run("for (local i = 0; i < 3; ++i) test.hold(i); test.hold(1.5); test.hold(2.5); test.hold(true);"));
    // There were six calls, so hold appended six values to kept and six lists to recorded.
    ASSERT_EQ(kept.size(), 6u);
    ASSERT_EQ(recorded.size(), 6u);
    // The first three calls passed the loop counter 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(IntegerOf(kept[i]), i);
        EXPECT_EQ(IntegerOf(recorded[i]->GetAt(0)), i);
    }
    float value = 0;
    // kept[3] comes from hold(1.5). Both 1.5 and 2.5 are exact in float, so exact equality is a
    // fair test.
    EXPECT_TRUE(kept[3]->ToNumber(value) && value == 1.5f);
    // recorded[4] is the argument list of hold(2.5).
    EXPECT_TRUE(recorded[4]->GetAt(0)->ToNumber(value) && value == 2.5f);
    // kept[5] comes from hold(true).
    EXPECT_TRUE(kept[5]->ToBoolean());
}

// a holds [1, [a]], so converting it reaches a again two levels down. test.echo must throw this
// catchable message rather than recurse. The second check puts the same array at two sibling
// positions; it must convert, and the result has length 2.
TEST_F(SqBinding, AnArrayThatContainsItselfIsRefusedNotFollowedForEver)
{
    // Hazard: converting a self-containing array recursed until the stack ran out.
    EXPECT_EQ(EvalString("(function() { local a = [1]; a.append([a]); try { test.echo(a); } catch (e) { return e; } "
                         "return \"converted\"; })()"),
              "An array that contains itself cannot be converted");
    // The same array twice side by side is no cycle.
    EXPECT_EQ(EvalString("(function() { local a = [1]; return \"\" + test.echo([a, a]).len(); })()"), "2");
}

// The multibyte bytes inside the string literal must reach test.record byte for byte. The expected
// value is the same escaped sequence as the source.
TEST_F(SqBinding, NonAsciiSourceTextReachesNativesAsTheSameBytes)
{
    EXPECT_EQ(EvalString("\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\""), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
}

// Three failures become thrown script errors whose value is the message: an error raised by a
// native, an unknown namespace member, and a write to thingCount. thingCount has only a getter, so
// the write is reported as a missing index.
TEST_F(SqBinding, NativeErrorsAreScriptErrorsScriptsCanCatch)
{
    EXPECT_EQ(EvalString("(function() { try { test.fail(\"it broke\"); } catch (e) { return e; } })()"), "it broke");
    EXPECT_EQ(EvalString("(function() { try { test.nothing(); } catch (e) { return e; } })()"),
              "the index 'nothing' does not exist");
    EXPECT_EQ(EvalString("(function() { try { test.thingCount = 3; } catch (e) { return e; } })()"),
              "the index 'thingCount' does not exist");
}

// Run returns false both for a syntax error and for an uncaught runtime error. Either way the log
// must carry the script name given to Run: line and column for compile errors, and a stack dump
// with each frame's function, file and line for runtime errors.
TEST_F(SqBinding, CompileAndRuntimeErrorsAreLoggedWithSourceLineAndStack)
{
    EXPECT_FALSE(Run("local a = 1;\nlocal b = ;\n", nullptr, "broken.nut"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "sqvm: 'broken.nut' (Ln:2 Col:")) << LogText();

    EXPECT_FALSE(Run("function inner() { test.fail(\"deep\"); }\nfunction outer() { inner(); }\nouter();\n", nullptr,
                     "runtime.nut"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "sqvm: deep.")) << LogText();
    EXPECT_TRUE(LogHas(LOG_ERROR, "Stack Dump:"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "function [inner()] runtime.nut line [1]")) << LogText();
    EXPECT_TRUE(LogHas(LOG_ERROR, "function [outer()] runtime.nut line [2]")) << LogText();
}

// Every name in absent would give scripts files, processes or environment variables, and each must
// be missing from the root table. The standard library, test and its alias tests, Vec3, and the
// timer and event functions must be present.
TEST_F(SqBinding, TheRootTableHoldsTheLibraryButNothingThatReachesFilesOrTheSystem)
{
    const char* absent[] = {"system", "remove", "rename", "dofile", "loadfile", "writeclosuretofile", "file", "getenv"};
    for (const char* name : absent)
        EXPECT_EQ(EvalString(std::string("\"\" + (\"") + name + "\" in getroottable())"), "false") << name;
    const char* present[] = {"stdout", "stderr", "stdin", "blob", "regexp", "format", "sqrt", "clock", "print",
                             "getstackinfos", "thread", "test", "tests", "Vec3", "setTimeout", "addEventHandler"};
    for (const char* name : present)
        EXPECT_EQ(EvalString(std::string("\"\" + (\"") + name + "\" in getroottable())"), "true") << name;
    // The console streams are still file objects even though the file constructor itself is
    // absent.
    EXPECT_EQ(EvalString("typeof stdout"), "file");
    // stdin stays at its end: the console owns standard input.
    EXPECT_EQ(EvalString("\"\" + (stdin.eos() ? true : false)"), "true");
    // The console streams' class leads to nothing that opens files.
    EXPECT_EQ(EvalString("(function() { try { stdout.getclass()(\"out.txt\", \"w\"); } catch (e) { return e; } })()"),
              "files cannot be opened by scripts");
}

// Two environments with different resources show isolation: a's new global and its nulled print
// stay in a, and a's constant MINE is unknown in b.
TEST_F(SqBinding, RootAndConstantTablesAreOwnedByEachEnvironment)
{
    CSqScriptEnvironment* a = NewEnvironment(0);
    CSqScriptEnvironment* b = NewEnvironment(1);
    ASSERT_TRUE(Run("shared <- 1; ::print <- null; const MINE = 5;", a));
    EXPECT_EQ(EvalString("\"\" + (\"shared\" in getroottable())", b), "false");
    // print was set to null only in a, so b still sees the library function.
    EXPECT_EQ(EvalString("typeof print", b), "function");
    EXPECT_EQ(EvalString("\"\" + MINE", a), "5");
    // Run fails because MINE does not exist in b.
    EXPECT_FALSE(Run("test.record(MINE);", b));
    // Defines are constants of every environment.
    EXPECT_EQ(EvalString("\"\" + TEST_DEFINE", b), "42");
    EXPECT_EQ(EvalString("\"\" + TEST_UNSIGNED", b), "4294967295");
    // A replaced constant table stays replaced for its own environment only.
    ASSERT_TRUE(Run("setconsttable({ONLY_A = 9});", a));
    EXPECT_EQ(EvalString("\"\" + ONLY_A", a), "9");
    EXPECT_FALSE(Run("test.record(ONLY_A);", b));
    EXPECT_EQ(EvalString("\"\" + TEST_DEFINE", b), "42");
    // Natives act for the resource whose code calls them.
    EXPECT_EQ(EvalString("\"\" + test.resource()", a), "0");
    EXPECT_EQ(EvalString("\"\" + test.resource()", b), "1");
}

// The cases cover: the class name from typeof; read-write and read-only properties; a method and
// tostring; "does not exist" for unknown members and for writes to read-only ones; refusal of
// clone and of extending Vec3; the type error for a non-string constructor argument; and
// instanceof.
TEST_F(SqBinding, NativeClassesBehaveAsSealedSquirrelClasses)
{
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"typeof test.Thing(\"a\")", "Thing"},
        {"test.Thing(\"a\").name", "a"},
        {"test.Thing(\"a\").kind", "thing"},
        {"test.Thing(\"b\").describe()", "thing:b"},
        {"test.Thing(\"c\").tostring()", "Thing c"},
        {"(function() { local t = test.Thing(\"a\"); t.name = \"z\"; return t.name; })()", "z"},
        {"(function() { try { test.Thing(\"a\").nope; } catch (e) { return e; } })()", "the index 'nope' does not exist"},
        {"(function() { try { test.Thing(\"a\").kind = \"x\"; } catch (e) { return e; } })()",
         "the index 'kind' does not exist"},
        {"(function() { try { clone test.Thing(\"a\"); } catch (e) { return e; } })()",
         "instances of this class cannot be cloned"},
        {"(function() { try { local C = class extends Vec3 {}; } catch (e) { return e; } })()",
         "this class cannot be inherited"},
        {"(function() { try { test.Thing(1); } catch (e) { return e; } })()", "Expected string for argument 1"},
        {"(function() { local t = test.Thing(\"a\"); return \"\" + (t instanceof test.Thing); })()", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvalString(c.expression), c.result) << c.expression;
}

// test.keep stores a clone of the instance. The test checks three things: the same native object
// always yields the same script instance, a change made through one access is seen through the
// next, and the CTestThing dies only when neither native code nor scripts hold it.
TEST_F(SqBinding, AnObjectKeepsOneInstanceWhileItLivesAndGoesWithIt)
{
    ASSERT_TRUE(Run("local t = test.Thing(\"kept\"); test.keep(t);"));
    EXPECT_EQ(liveThings, 1);
    // Two separate test.kept(0) calls compare equal only if both return the same instance.
    EXPECT_EQ(EvalString("\"\" + (test.kept(0) == test.kept(0))"), "true");
    ASSERT_TRUE(Run("test.kept(0).name = \"renamed\"; local x = test.kept(0); x = null;"));
    EXPECT_EQ(EvalString("test.kept(0).name"), "renamed");
    // Once kept is cleared and a collection runs, liveThings must be back to zero, so nothing on
    // the script side keeps the object alive.
    kept.clear();
    sq->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
    // An instance that scripts still hold keeps its object.
    ASSERT_TRUE(Run("held <- test.Thing(\"held\");"));
    sq->CollectGarbage();
    EXPECT_EQ(liveThings, 1);
    ASSERT_TRUE(Run("held = null;"));
    sq->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
}

TEST_F(SqBinding, NamespacesPublishFunctionsPropertiesAndAliases)
{
    // thingCount reads liveThings, which is 0 here because no Thing has been built.
    EXPECT_EQ(EvalString("\"\" + test.thingCount"), "0");
    EXPECT_EQ(EvalString("\"\" + (tests == test)"), "true");
    // New globals go to the environment's own table.
    EXPECT_TRUE(Run("test.extra <- 1; made <- 2;"));
    EXPECT_EQ(EvalString("\"\" + made"), "2");
    // A plain = to an unknown global throws instead of creating it.
    EXPECT_EQ(EvalString("(function() { try { undefinedGlobal = 1; } catch (e) { return e; } })()"),
              "the index 'undefinedGlobal' does not exist");
}

TEST_F(SqBinding, AFunctionKeptByNativeCodeIsRefusedOnceItsEnvironmentIsGone)
{
    // Hazard: a handler of a stopped resource ran in its torn-down environment.
    CSqScriptEnvironment* a = NewEnvironment(0);
    ASSERT_TRUE(Run("test.keep(function(x) { return x + 1; });", a));
    // ToFunction exposes the kept value as a callable CFunction. A null result would mean the
    // closure was not kept as a function.
    CFunction* function = kept[0]->ToFunction();
    ASSERT_NE(function, nullptr);
    CArgumentArray arguments;
    arguments.AddNumber(int32_t(1));
    auto results = MakeStrong<CReturnValue>();
    ASSERT_TRUE(function->Call(arguments, results));
    EXPECT_EQ(IntegerOf(results->GetAt(0)), 2);
    environments.clear();
    // Once the clear has run, no environment owns the closure, so the call must fail rather than
    // run.
    EXPECT_FALSE(function->Call(arguments, nullptr));
    EXPECT_TRUE(function->RaisesFailure());
    EXPECT_STREQ(GetError(), "The script that owns this function has stopped");
    // Called from another environment's script, the refusal is that script's error.
    CSqScriptEnvironment* b = NewEnvironment(1);
    EXPECT_EQ(EvalString("(function() { try { test.kept(0)(1); } catch (e) { return e; } })()", b),
              "The script that owns this function has stopped");
}

// The closure reads a's constant OWN and calls test.resource. The result "a0" shows that, although
// b stores and calls it, it runs with a's constants and a's resource (index 0).
TEST_F(SqBinding, AFunctionAnotherEnvironmentStoredRunsInItsOwnAndStopsWithIt)
{
    // Hazard: a function handed to another resource ran there as a bare closure, even after its own
    // resource stopped.
    CSqScriptEnvironment* a = NewEnvironment(0);
    CSqScriptEnvironment* b = NewEnvironment(1);
    ASSERT_TRUE(Run("const OWN = \"a\"; test.keep(function() { return OWN + test.resource(); });", a));
    ASSERT_TRUE(Run("stored <- test.kept(0);", b));
    EXPECT_EQ(EvalString("stored()", b), "a0");
    // Erasing the first element destroys only a, so b can still call stored.
    environments.erase(environments.begin());
    EXPECT_EQ(EvalString("(function() { try { stored(); } catch (e) { return e; } })()", b),
              "The script that owns this function has stopped");
}

// A table that native code kept from a stays readable from b while a exists. After a is erased,
// the kept value reads as null in scripts, and cloning it still gives a non-null argument.
TEST_F(SqBinding, ATableKeptByNativeCodeGoesWithItsEnvironment)
{
    CSqScriptEnvironment* a = NewEnvironment(0);
    ASSERT_TRUE(Run("test.keep({name = \"kept\"});", a));
    CSqScriptEnvironment* b = NewEnvironment(1);
    EXPECT_EQ(EvalString("test.kept(0).name", b), "kept");
    environments.erase(environments.begin());
    // The value went with its environment: what is left of it is null, and clones of it too.
    EXPECT_EQ(EvalString("typeof test.kept(0)", Environment(0)), "null");
    Strong<CArgument> copy = kept[0]->Clone();
    ASSERT_TRUE(copy);
    // The kept value and its clone are released after their environment is gone, which must not
    // crash.
    kept.clear();
    copy = nullptr;
}

// test.hook runs the fixture's hook, which destroys every environment while a's script is inside a
// native call. The rest of the statement must still run: t.len() gives 3, and test.resource gives
// -1 because the resource has gone.
TEST_F(SqBinding, AnEnvironmentDestroyedByItsOwnCodeFinishesTheRunningCall)
{
    // Hazard: a script that stopped its own resource went on running in freed memory.
    CSqScriptEnvironment* a = NewEnvironment(0);
    hook = [this] { environments.clear(); };
    ASSERT_TRUE(Run("local t = [1, 2, 3]; test.hook(); test.record(t.len(), test.resource());", a));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(IntegerOf(recorded[0]->GetAt(0)), 3);
    // Natives called after the stop act for no resource.
    EXPECT_EQ(IntegerOf(recorded[0]->GetAt(1)), -1);
    // The engine's count confirms the environments really were destroyed during the call.
    EXPECT_EQ(sq->GetEnvironmentCount(), 0u);
}

// With a 200 ms limit the endless loop is ended, and its own try cannot catch the stop: Run fails
// and "caught" is never recorded. The next evaluation in the same environment must still work.
TEST_F(SqBinding, AnEndlessLoopIsStoppedAfterTheTimeLimitAndTheNextCallRuns)
{
    sq->SetScriptTimeLimit(200);
    EXPECT_FALSE(Run("try { while (true) {} } catch (e) { test.record(\"caught\"); }"));
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(LogHas(LOG_ERROR, "A script ran for more than 200 ms and was stopped")) << LogText();
    EXPECT_EQ(EvalString("\"still \" + \"running\""), "still running");
}

// f recurses without end, and the depth limit must raise "stack overflow" as an ordinary catchable
// error that the function returns.
TEST_F(SqBinding, DeepRecursionIsAnErrorScriptsCanCatch)
{
    EXPECT_EQ(EvalString("(function() { local function f(n) { return 1 + f(n + 1); } try { f(0); } catch (e) { return e; } })()"),
              "stack overflow");
}

// With a 4 MiB limit, the loop grows an array of strings until allocation fails. The catch sets a
// to null so the array can be collected, and after a collection a fresh evaluation must succeed.
TEST_F(SqBinding, TheMemoryLimitFailsAllocationsWithACatchableError)
{
    sq->SetMemoryLimit(4 * 1024 * 1024);
    EXPECT_EQ(EvalString("(function() { local a = []; try { while (true) a.append(\"x\" + a.len()); } catch (e) { "
                         "a = null; return e; } })()"),
              "out of memory");
    sq->CollectGarbage();
    EXPECT_EQ(EvalString("\"after\""), "after");
}

TEST_F(SqBinding, ThreadsCreatedByScriptsWaitOnTimersAndCallNatives)
{
    // thread.create runs the body at once, up to thread.wait(100), so only "first" is recorded at
    // this point.
    ASSERT_TRUE(Run("thread.create(function() { test.record(\"first\"); thread.wait(100); test.record(\"second\"); });"))
        << LogText();
    ASSERT_EQ(recorded.size(), 1u);
    // Each Update advances the timers by 0.1. At most five steps are tried, until the wait expires
    // and "second" is recorded.
    for (int i = 0; i < 5 && recorded.size() < 2; ++i)
        timers.Update(0.1);
    ASSERT_EQ(recorded.size(), 2u) << LogText();
    EXPECT_EQ(StringOf(recorded[1]->GetAt(0)), "second");
}

TEST_F(SqBinding, EventHandlersReceiveTheirArguments)
{
    // OnTest is declared with two arguments. The handler gets the event first, then 5 and "five"
    // in the order they were added.
    events.CreateEventType("OnTest", "Raised by the tests", 2, false);
    ASSERT_TRUE(Run("addEventHandler(\"OnTest\", function(event, a, b) { test.record(a, b); });")) << LogText();
    CArgumentArray arguments;
    arguments.AddNumber(int32_t(5));
    arguments.AddString("five");
    events.GetEventType("OnTest")->Trigger(arguments);
    ASSERT_EQ(recorded.size(), 1u) << LogText();
    EXPECT_EQ(IntegerOf(recorded[0]->GetAt(0)), 5);
    EXPECT_EQ(StringOf(recorded[0]->GetAt(1)), "five");
}

// Each hostile script runs in a fresh environment and its result is ignored; afterwards that
// environment must still evaluate a string. The last script builds a chain 101 arrays deep, past
// the 32-level limit, and records the error it catches.
TEST_F(SqBinding, HostileScriptsLeaveTheEnvironmentUsable)
{
    const char* scripts[] = {
        // Suspending the environment's own thread from its top level.
        "suspend(1);",
        "::suspend(\"x\");",
        // A handler of its own that swallows errors.
        "seterrorhandler(@(e) null); throw \"swallowed\";",
        // Nested deeper than any native accepts.
        "local a = []; local b = a; for (local i = 0; i < 100; ++i) { local c = []; b.append(c); b = c; } "
        "try { test.echo(a); } catch (e) { test.record(e); }",
    };
    for (const char* script : scripts) {
        CSqScriptEnvironment* environment = NewEnvironment();
        Run(script, environment);
        EXPECT_EQ(EvalString("\"usable\"", environment), "usable") << script << "\n" << LogText();
    }
    // Every recorded call is scanned, because the "usable" checks record their results too.
    bool refused = false;
    for (const auto& call : recorded)
        refused = refused || StringOf(call->GetAt(0)) == "Value nested too deeply to convert (more than 32 levels)";
    EXPECT_TRUE(refused);
    // A script that empties its own root table only loses its own globals.
    CSqScriptEnvironment* environment = NewEnvironment();
    Run("setroottable({});", environment);
    EXPECT_TRUE(Run("local x = [1, 2].len();", environment));
    EXPECT_EQ(EvalString("\"other\"", Environment(0)), "other");
}

} // namespace

// There is no fixture here. CScripting and CSqScripting live in an inner scope, and a native keep
// clones a function and a table into two outer slots. After the scope ends the engine is gone:
// calling the function must fail, cloning the table must still give a value, and releasing the
// environment and the values afterwards must not reach the closed state.
TEST(SqEngineLifetime, FunctionsValuesAndEnvironmentsThatOutliveTheEngineAreInert)
{
    // Hazard: holds on script values reached into the closed shared state.
    ArgumentTest::LogCapture log;
    Strong<CArgument> function;
    Strong<CArgument> table;
    CScriptEnvironmentPtr environment;
    // slots is passed as the native's private data, so the native writes through it into function
    // and table.
    Strong<CArgument>* slots[2] = {&function, &table};
    {
        CScripting scripting;
        scripting.GetGlobal()->RegisterFunction("keep", "..", [](CNativeState* state, int, void* out) {
            auto** slots = static_cast<Strong<CArgument>**>(out);
            *slots[0] = state->GetArgument(0)->Clone();
            *slots[1] = state->GetArgument(1)->Clone();
            return true;
        }, slots);
        // The setup follows the fixture's order: the engine is added as a VM, and DefineAllClasses
        // runs before any environment is created.
        auto engine = std::make_unique<CSqScripting>(&scripting);
        CSqScripting* sq = engine.get();
        scripting.AddVM(CSqScripting::GetId(), std::move(engine));
        scripting.DefineAllClasses();
        environment = sq->CreateEnvironment("test");
        const std::string code = "keep(function() {}, {a = 1});";
        ASSERT_TRUE(static_cast<CSqScriptEnvironment*>(environment.get())->DoText(code.data(), code.size(), "t.nut"));
        ASSERT_TRUE(function && function->IsFunction());
    }
    CArgumentArray arguments;
    EXPECT_FALSE(function->ToFunction()->Call(arguments, nullptr));
    EXPECT_TRUE(table->Clone());
    // The environment handle goes first, then the function and table, and all of this happens
    // after the engine is destroyed.
    environment.reset();
    function = nullptr;
    table = nullptr;
}
