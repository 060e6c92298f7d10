/*
 * Checks how long native objects and the script wrappers that stand for them live relative to each
 * other. The fixture sets up the environment first and records the engine's wrapper count, so each
 * test can assert that garbage collection brings the count back to that baseline. Tests cover
 * objects kept alive only by a wrapper, objects made by scripts, objects taken back by native
 * code, objects destroyed while still wrapped, a receiver released during its own method call, and
 * values native code still holds after the engine is gone.
 */
#include "JSTestSupport.h"

#include "Engine/LambdaFunction.h"

namespace JSTest {
namespace {

struct JSWrapperLifetimeTest : JSFixture {
    int wrappersBefore = 0;

    JSWrapperLifetimeTest()
    {
        // Env() runs before the count is taken, so anything it wraps is part of the baseline.
        Env();
        wrappersBefore = CJSScripting::GetWrapperCount();
    }
};

TEST_F(JSWrapperLifetimeTest, NativeObjectLivesAsLongAsItsWrapperAndIsCollectedAfter)
{
    ASSERT_TRUE(Run("var held = test.makeThing('held');"));
    // Nothing native holds it any more; the wrapper vetoed its destruction.
    EXPECT_EQ(liveThings, 1);
    // held still references the wrapper, so a collection must not free the object.
    js->CollectGarbage();
    EXPECT_EQ(liveThings, 1);
    EXPECT_EQ(EvalString("held.describe()"), "thing:held");
    ASSERT_TRUE(Run("held = null;"));
    // With the only reference dropped, the collection frees both the wrapper and the native
    // object.
    js->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
    EXPECT_EQ(CJSScripting::GetWrapperCount(), wrappersBefore);
}

TEST_F(JSWrapperLifetimeTest, ObjectsMadeByScriptsAreFreedWithTheirWrappers)
{
    // Makes 50 Things, 50 Vec3s and 5 instances of a script subclass, none referenced after its
    // loop; liveThings counts only Things, hence 55.
    ASSERT_TRUE(Run("for (let i = 0; i < 50; ++i) { new test.Thing('t' + i); new Vec3(i, i, i); }"
                    "class Mine extends test.Thing {} for (let i = 0; i < 5; ++i) new Mine('m').x = 1;"));
    EXPECT_EQ(liveThings, 55);
    js->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
    EXPECT_EQ(CJSScripting::GetWrapperCount(), wrappersBefore);
}

TEST_F(JSWrapperLifetimeTest, NativeObjectTakenBackByNativeCodeSurvivesItsWrapper)
{
    // test.keep hands the object to native code, and then the script drops its own reference.
    ASSERT_TRUE(Run("var t = test.makeThing('revived'); test.keep(t); t = null;"));
    js->CollectGarbage();
    // The wrapper went; the object lives on and gets a new wrapper when it next reaches a script.
    EXPECT_EQ(liveThings, 1);
    EXPECT_EQ(CJSScripting::GetWrapperCount(), wrappersBefore);
    // kept(0) returns the native object again, now under a fresh wrapper.
    EXPECT_EQ(EvalString("test.kept(0).describe()"), "thing:revived");
    // Clearing kept drops the last native reference, so the next collection frees the object.
    kept.clear();
    js->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
}

TEST_F(JSWrapperLifetimeTest, WrapperOfADestroyedNativeObjectReportsAnErrorOnUse)
{
    Strong<CTestThing> owned = MakeThing("owned");
    gift = MakeStrong<CArgumentObject>(owned);
    ASSERT_TRUE(Run("var w = test.give();"));
    // gift is cleared so that owned is the only native reference left.
    gift = nullptr;
    // The owner tears the object down while a script still holds its wrapper.
    owned.Detach()->Obliterate();
    EXPECT_EQ(liveThings, 0);
    // Methods and property getters on the stale wrapper throw instead of running.
    EXPECT_EQ(EvalString("(() => { try { w.describe(); return 'called'; } catch (e) { return e.message; } })()"),
              "'describe' called on an object that does not implement interface Referenceable.");
    EXPECT_EQ(EvalString("(() => { try { return w.name; } catch (e) { return e.message; } })()"),
              "'get name' called on an object that does not implement interface Referenceable.");
    // Conversion treats the stale wrapper as undefined, and a native that expects a Thing rejects
    // it.
    EXPECT_EQ(EvalString("test.typeOf(w)"), "ARGUMENT_UNDEFINED");
    EXPECT_EQ(EvalString("(() => { try { return test.needThing(w); } catch (e) { return e.message; } })()"),
              "Expected Thing for argument 1");
    ASSERT_TRUE(Run("w = null;"));
    js->CollectGarbage();
    EXPECT_EQ(CJSScripting::GetWrapperCount(), wrappersBefore);
}

TEST_F(JSWrapperLifetimeTest, MethodCallKeepsItsReceiverAliveWhenTheNativeDropsIt)
{
    ReflectedClass* cls = scripting.GetGlobal()->AddNamespace("later")->NewClass("Dropper");
    // drop clears kept, which held the only native reference, and then returns the receiver's
    // reference count; a result of at least 1 shows the call itself holds the object.
    cls->RegisterFunction("drop", "t", [](CNativeState* state, int, void* self) {
        auto* fixture = static_cast<JSFixture*>(self);
        CBaseObject* object = nullptr;
        if (!state->GetThis(nullptr, object))
            return false;
        fixture->kept.clear();
        // Still usable: the call holds it.
        state->ReturnNumber(object->GetRefCount());
        return true;
    }, this);
    kept.push_back(MakeThing("dropped", cls));
    // A fresh environment is made after the class is registered, so scripts in it can call drop.
    CJSScriptEnvironment* fresh = NewEnvironment();
    EXPECT_GE(IntegerOf(Eval("test.kept(0).drop()", fresh)), 1);
    js->CollectGarbage();
    // Once the call returns, nothing holds the object, so the collection frees it.
    EXPECT_EQ(liveThings, 0);
}

// Builds a scripting host in an inner scope, takes a function, an opaque object clone and an
// environment out of it, and checks that each fails cleanly once the engine is destroyed at the
// end of the scope.
TEST(JSEngineTeardownTest, ValuesNativeCodeStillHoldsOutliveTheEngineSafely)
{
    ArgumentTest::LogCapture log;
    int live = 0;
    Strong<CTestThing> survivor;
    Strong<CFunction> function;
    Strong<CArgument> opaque;
    CScriptEnvironmentPtr second;
    {
        CScripting scripting;
        ReflectedClass* cls = scripting.GetGlobal()->NewClass("Survivor");
        auto engine = std::make_unique<CJSScripting>(&scripting);
        CJSScripting* js = engine.get();
        scripting.AddVM(CJSScripting::GetId(), std::move(engine));
        CScriptEnvironmentPtr environment = js->CreateEnvironment("teardown");
        ASSERT_NE(environment, nullptr);
        // live counts survivor and stays 1 after teardown, because the test still holds survivor.
        survivor = MakeStrong<CTestThing>("survivor", &live);
        survivor->SetReflectedClass(cls);
        scripting.GetGlobal()->RegisterFunction("get", "", [](CNativeState* state, int, void* object) {
            state->ReturnObject(static_cast<CBaseObject*>(object));
            return true;
        }, survivor.Get());
        // Published at creation; a second environment sees the function registered since.
        second = js->CreateEnvironment("second");
        ASSERT_NE(second, nullptr);
        auto result = MakeStrong<CReturnValue>();
        // The closure captures the wrapper w, so the function keeps a script reference to
        // survivor.
        const std::string code = "var w = get(); [() => w, { plain: true }]";
        ASSERT_TRUE(static_cast<CJSScriptEnvironment*>(second.get())->DoText(code.data(), code.size(), "t.js", result));
        auto* list = static_cast<CArgumentArray*>(result->GetAt(0));
        ASSERT_TRUE(list && list->IsArray());
        function = list->GetAt(0)->ToFunction();
        opaque = list->GetAt(1)->Clone();
        // The first environment is released inside the scope, while second outlives the engine.
        environment.reset();
        // The second environment is left for the engine to tear down.
    }
    EXPECT_EQ(live, 1);
    // After teardown, the function refuses to run and reports the error below.
    EXPECT_FALSE(function->Call(CArgumentArray(), nullptr));
    EXPECT_STREQ(GetError(), "The script engine of this function has shut down");
    Strong<CArgument> copy = opaque->Clone();
    // Cloning the opaque value after teardown yields undefined.
    EXPECT_EQ(copy->GetType(), ARGUMENT_UNDEFINED);
    // Running more code in the environment that outlived its engine fails.
    EXPECT_FALSE(static_cast<CJSScriptEnvironment*>(second.get())->DoText("1", 1, "late.js"));
    second.reset();
    // survivor is destroyed only when its last native reference goes, bringing live to 0.
    survivor = nullptr;
    EXPECT_EQ(live, 0);
}

} // namespace
} // namespace JSTest
