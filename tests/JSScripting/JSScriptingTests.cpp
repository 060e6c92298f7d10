/*
 * Tests the JavaScript engine binding through the shared fixture. It covers engine registration
 * and lifetime, completion values, console output, errors reported with file and line, the
 * recursion, heap and run-time limits, loading from a stream, namespaces, isolation between
 * environments, and that destroyed environments are collected without memory growth. A global
 * GoogleTest environment holds one engine lifetime for the whole process, so each fixture's
 * CJSScripting attaches to an engine that is already running. Memory is read from
 * /proc/self/statm, or, under the address sanitizer, from its live heap count.
 */
#include "JSTestSupport.h"

#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count of live heap bytes (its header is not installed with GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace JSTest {
namespace {

// Reads the resident page count, which is the second field of /proc/self/statm, and converts it to
// KiB. For example, 3000 pages of 4096 bytes give 3000 * 4 = 12000 KiB. If the file cannot be
// read, both fields stay 0 and the result is 0.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the process holds on the heap. Under the address sanitizer freed blocks stay resident in
// its quarantine, so resident memory grows whatever the code does; the live heap is measured there.
long HeapInUseKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return ResidentKiB();
#endif
}

// The engine starts once for the whole test process and shuts down after the last test, as the
// server's entry point does.
class CJSEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_pLifetime = std::make_unique<CJSEngineLifetime>(); }
    void TearDown() override { m_pLifetime.reset(); }

private:
    std::unique_ptr<CJSEngineLifetime> m_pLifetime;
};

// GoogleTest owns registered environments.
const ::testing::Environment* const g_pEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<CJSEngineEnvironment>().release());

using JSScriptingTest = JSFixture;

// A nested CJSEngineLifetime reports itself initialised while the global one exists, and
// destroying it leaves the engine running.
TEST(JSEngineLifetimeTest, ASecondHolderSharesTheRunningEngine)
{
    ASSERT_TRUE(CJSEngineLifetime::IsActive());
    {
        CJSEngineLifetime nested;
        EXPECT_TRUE(nested.IsInitialised());
    }
    EXPECT_TRUE(CJSEngineLifetime::IsActive());
}

TEST_F(JSScriptingTest, EngineIsRegisteredUnderTheCrcOfItsName)
{
    EXPECT_EQ(scripting.GetVM("SpiderMonkey"), js);
    EXPECT_EQ(CJSScripting::GetId(), CScriptingVM::GetEngineId("SpiderMonkey"));
    // The engine counts as started only once the first environment is created through Env.
    EXPECT_FALSE(js->IsStarted());
    ASSERT_NE(Env(), nullptr);
    EXPECT_TRUE(js->IsStarted());
}

TEST_F(JSScriptingTest, ScriptRunsAndReturnsItsCompletionValue)
{
    EXPECT_EQ(IntegerOf(Eval("let a = 20; a + 22")), 42);
    // `global` and `globalThis` are the same object.
    EXPECT_TRUE(EvalBool("global === globalThis"));
}

TEST_F(JSScriptingTest, ConsoleWritesOnlyTheFirstArgumentAtTheLevelOfEachFunction)
{
    // Only the first argument is logged. An object is logged through its toString, and
    // console.log() with no argument logs "undefined".
    ASSERT_TRUE(Run("console.log('one', 'two'); console.info('info'); console.warn({toString() { return 'w'; }});"
                    "console.error(42); console.log();"));
    EXPECT_TRUE(LogHas(LOG_INFO, "one"));
    EXPECT_FALSE(LogHas(LOG_INFO, "two"));
    EXPECT_TRUE(LogHas(LOG_INFO, "info"));
    EXPECT_TRUE(LogHas(LOG_WARN, "w"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "42"));
    EXPECT_TRUE(LogHas(LOG_INFO, "undefined"));
}

TEST_F(JSScriptingTest, ConsoleAssertLogsItsMessageOnlyWhenTheConditionFails)
{
    ASSERT_TRUE(Run("console.assert(1 > 2, 'first failed'); console.assert(true, 'second failed');"
                    "console.assert(0);"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "first failed"));
    EXPECT_FALSE(LogHas(LOG_ERROR, "second failed"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "undefined"));
    // The message is converted even when the condition holds.
    EXPECT_FALSE(Run("console.assert(true, {toString() { throw new Error('converted'); }})"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "converted"));
}

TEST_F(JSScriptingTest, SyntaxErrorIsLoggedWithFileAndLine)
{
    EXPECT_FALSE(Run("let fine = 1;\nlet also = 2;\nlet broken = ;\n", "broken.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "SyntaxError"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "File: broken.js Line: 3 Column:"));
}

TEST_F(JSScriptingTest, UncaughtExceptionIsLoggedWithFileAndLineAndTheEnvironmentKeepsWorking)
{
    EXPECT_FALSE(Run("function f() {\n  throw new TypeError('went wrong');\n}\nf();\n", "thrower.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "TypeError: went wrong"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "File: thrower.js Line: 2 Column:"));
    // After the uncaught error, the same environment still evaluates code.
    EXPECT_EQ(IntegerOf(Eval("1 + 1")), 2);
}

TEST_F(JSScriptingTest, ThrownNonErrorValueIsStillReported)
{
    EXPECT_FALSE(Run("throw 'plain text';", "plain.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "plain text"));
}

TEST_F(JSScriptingTest, ANativeThatFailsAroundANestedNativeCallRaisesItsOwnMessage)
{
    // Hazard: the nested call's state used to clear the one error buffer, and its failure to
    // overwrite it, so the script saw the inner message or none at all.
    scripting.GetGlobal()->RegisterFunction("failAround", "c", [](CNativeState* state, int, void*) {
        CFunction* callback = nullptr;
        if (!state->CheckFunction(0, callback) || !callback)
            return state->ArgumentError("Function", 0);
        state->Error("outer failed");
        // The callback's result is ignored. Returning false makes the script see the message set
        // above, which the nested failure must not replace or clear.
        callback->Call(CArgumentArray(), nullptr);
        return false;
    });
    EXPECT_EQ(EvalString("let inner = 'none';\n"
                         "let outer = 'none';\n"
                         "try { failAround(() => { try { test.fail('inner failed'); } catch (e) { inner = e.message; } }); }\n"
                         "catch (e) { outer = e.message; }\n"
                         "inner + ' / ' + outer"),
              "inner failed / outer failed");
}

TEST_F(JSScriptingTest, DeepRecursionIsACatchableScriptError)
{
    // The recursion limit raises an InternalError that script can catch. Left uncaught, it makes
    // Run fail and is logged.
    EXPECT_EQ(EvalString("function down(n) { return down(n + 1) + 1; }\n"
                         "let caught = 'nothing';\n"
                         "try { down(0); } catch (e) { caught = String(e); }\n"
                         "caught"),
              "InternalError: too much recursion");
    EXPECT_FALSE(Run("function down(n) { return down(n + 1) + 1; } down(0);", "deep.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "too much recursion"));
}

TEST_F(JSScriptingTest, RunningOutOfScriptHeapIsReportedAndLeavesTheEngineUsable)
{
    ASSERT_NE(Env(), nullptr);
    // 12 * 1024 * 1024 = 12582912 bytes. The limit is set after Env has created an environment,
    // and CollectGarbage frees the hoard before the next Eval.
    js->SetHeapLimit(12u * 1024u * 1024u);
    EXPECT_FALSE(Run("let hoard = []; for (;;) hoard.push({ a: 1, b: [1, 2, 3] });", "hoard.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "out of memory"));
    js->CollectGarbage();
    EXPECT_EQ(IntegerOf(Eval("[1, 2, 3].length")), 3);
}

TEST_F(JSScriptingTest, EndlessLoopIsStoppedAfterTheScriptTimeLimit)
{
    ASSERT_NE(Env(), nullptr);
    js->SetScriptTimeLimit(200);
    // The catch block never runs: a script stopped by the time limit cannot catch it, so recorded
    // stays empty.
    EXPECT_FALSE(Run("try { for (;;) {} } catch (e) { test.record('caught'); }", "loop.js"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "A script ran for more than 200 ms and was stopped"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "The script loop.js was terminated"));
    EXPECT_TRUE(recorded.empty());
    // Each call from native code has its own time.
    ASSERT_TRUE(Run("setTimeout(() => { for (;;) {} }, 0); setTimeout(() => test.record('next timer'), 0);"));
    Tick();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(StringOf(Recorded(0, 0)), "next timer");
    EXPECT_EQ(IntegerOf(Eval("1 + 2")), 3);
}

TEST_F(JSScriptingTest, DoFileReadsTheStreamAsText)
{
    // The text starts with a UTF-8 byte order mark, which must not break parsing. The non-ASCII
    // bytes have to come back unchanged through test.record.
    const std::string text = "\xEF\xBB\xBFtest.record('from file', '\xC3\xA9t\xC3\xA9');";
    auto stream = MakeStrong<CMemoryStream>(text.data(), text.size());
    ASSERT_TRUE(Env()->DoFile(stream, "file.js"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(StringOf(Recorded(0, 0)), "from file");
    EXPECT_EQ(StringOf(Recorded(0, 1)), "\xC3\xA9t\xC3\xA9");
    // A null stream makes DoFile fail.
    EXPECT_FALSE(Env()->DoFile(nullptr, "none.js"));
}

TEST_F(JSScriptingTest, NamespacesAreObjectsReachableUnderTheirAlias)
{
    // `tests` is the alias that SetAlias registered. A function's length follows its registered
    // signature: "ii" gives 2 and "c*" gives 1.
    EXPECT_TRUE(EvalBool("typeof test.echo === 'function' && tests === test"));
    EXPECT_EQ(IntegerOf(Eval("test.thingCount")), 0);
    EXPECT_EQ(IntegerOf(Eval("test.needNumbers.length")), 2);
    EXPECT_EQ(IntegerOf(Eval("test.call.length")), 1);
}

TEST_F(JSScriptingTest, EnvironmentsDoNotShareGlobals)
{
    CJSScriptEnvironment* first = NewEnvironment();
    CJSScriptEnvironment* second = NewEnvironment();
    // The var, the globalThis property and the Array.prototype change all stay in the first
    // environment, where they add up to 1 + 2 + 3 = 6.
    ASSERT_TRUE(Run("var shared = 1; globalThis.other = 2; Array.prototype.extra = 3;", "a.js", first));
    EXPECT_EQ(EvalString("typeof shared + typeof other + typeof [].extra", second), "undefinedundefinedundefined");
    EXPECT_EQ(IntegerOf(Eval("shared + other + [].extra", first)), 6);
}

TEST_F(JSScriptingTest, SharedClassesCannotBeChangedByOneEnvironmentForAnother)
{
    CJSScriptEnvironment* first = NewEnvironment();
    CJSScriptEnvironment* second = NewEnvironment();
    // Prototypes, constructors and what lies under them are shared between environments.
    Run("'use strict'; try { test.Thing.prototype.describe = null; } catch (e) {}"
        "try { test.Thing.extra = 1; } catch (e) {}"
        "try { Object.getPrototypeOf(Object.getPrototypeOf(test.Thing.prototype)).toString = null; } catch (e) {}"
        "try { delete test.Thing.prototype.describe; } catch (e) {}",
        "a.js", first);
    // The second environment still sees describe, no extra property, and the default toString:
    // "thing:t" + "undefined" + "[object Object]".
    EXPECT_EQ(EvalString("new test.Thing('t').describe() + typeof test.Thing.extra + String(new test.Thing('u'))",
                         second),
              "thing:tundefined[object Object]");
}

TEST_F(JSScriptingTest, CollectGarbageIsAvailableToScriptsAndNativeCode)
{
    ASSERT_TRUE(Run("collectGarbage();"));
    js->CollectGarbage();
    scripting.CollectGarbage();
}

TEST_F(JSScriptingTest, DestroyedEnvironmentRunsNothingAndIsCollected)
{
    CJSScriptEnvironment* environment = NewEnvironment();
    // AddRef keeps the environment object alive after the fixture's pointer is popped, so Run can
    // still be tried on it. After Release and a collection, the engine's count drops by one.
    const size_t before = js->GetEnvironmentCount();
    environment->AddRef();
    environments.pop_back();
    EXPECT_FALSE(Run("test.record(1)", "late.js", environment));
    EXPECT_TRUE(recorded.empty());
    environment->Release();
    js->CollectGarbage();
    EXPECT_EQ(js->GetEnvironmentCount(), before - 1);
}

TEST_F(JSScriptingTest, CreatingAndDestroyingEnvironmentsKeepsMemoryFlat)
{
    // The workload subclasses a native class, fills 500 entries holding Vec3 objects, and queues
    // an async continuation. Each cycle therefore creates wrappers, native objects and promise
    // jobs.
    const std::string code =
        "class Local extends test.Thing { constructor() { super('local'); this.data = []; } }\n"
        "const local = new Local();\n"
        "for (let i = 0; i < 500; ++i) local.data.push({ i, text: 'entry ' + i, v: new Vec3(i, i, i) });\n"
        "(async () => { await null; local.data.length = 0; })();\n"
        "console.log(local.describe());\n";
    ASSERT_NE(Env(), nullptr);
    const size_t environmentsBefore = js->GetEnvironmentCount();
    const int wrappersBefore = CJSScripting::GetWrapperCount();
    // Each cycle creates its environment directly from the engine, outside the fixture's list, so
    // reset drops the last fixture reference before the collection.
    auto cycle = [&] {
        CScriptEnvironmentPtr environment = js->CreateEnvironment("memory");
        ASSERT_NE(environment, nullptr);
        ASSERT_TRUE(static_cast<CJSScriptEnvironment*>(environment.get())->DoText(code.data(), code.size(), "memory.js"));
        environment.reset();
        js->CollectGarbage();
    };
    long afterFirst = 0;
    long residentAfterFirst = 0;
    for (int i = 0; i < 200; ++i) {
        cycle();
        // The baseline is taken after the first cycle, so one-time allocations are excluded. The
        // last reading must stay under 110% of it; for example, 50000 KiB after the first cycle
        // allows at most 54999 KiB.
        if (i == 0) {
            afterFirst = HeapInUseKiB();
            residentAfterFirst = ResidentKiB();
        }
    }
    const long afterLast = HeapInUseKiB();
    std::printf("memory in use: %ld KiB after the first cycle, %ld KiB after the 200th (resident %ld KiB, %ld KiB)\n",
                afterFirst, afterLast, residentAfterFirst, ResidentKiB());
    EXPECT_EQ(js->GetEnvironmentCount(), environmentsBefore);
    // The environment count, the wrapper count and the live CTestThing count must all return to
    // their starting values.
    EXPECT_EQ(CJSScripting::GetWrapperCount(), wrappersBefore);
    EXPECT_EQ(liveThings, 0);
    EXPECT_LT(afterLast, afterFirst + afterFirst / 10);
}

} // namespace
} // namespace JSTest
