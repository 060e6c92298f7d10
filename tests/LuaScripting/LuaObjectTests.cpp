// Native objects as Lua userdata: classes, properties, methods, identity and lifetime.

#include "LuaTestSupport.h"

namespace LuaTest {
namespace {

using LuaObjectTest = LuaFixture;

// Special inherits from Thing: describe and kind come from Thing, _base points at Thing and is_a
// follows that link, while a plain table given to is_a gives false.
TEST_F(LuaObjectTest, ClassesConstructObjectsWithPropertiesAndMethods)
{
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"test.Thing('a').name", "a"},
        {"test.Thing('a'):describe()", "thing:a"},
        {"test.Special('b'):describe()", "thing:b"},
        {"test.Special('b'):shout()", "b!"},
        {"test.Special('b').kind", "thing"},
        {"(function() local t = test.Thing('c') t.name = 'renamed' return t.name end)()", "renamed"},
        {"test.Thing.describe(test.Thing('d'))", "thing:d"},
        {"test.Special.__name", "Special"},
        {"tostring(test.Special._base == test.Thing)", "true"},
        {"tostring(test.Special('e'):is_a(test.Thing))", "true"},
        {"tostring(test.Thing('f'):is_a(test.Special))", "false"},
        {"tostring(test.Thing('g'):is_a({}))", "false"},
        {"tostring(test.Thing('h')):match('^Thing: ') and 'named' or 'unnamed'", "named"},
        {"type(test.Thing('i'))", "userdata"},
    };
    // Each expression is returned from a chunk and compared as text.
    for (const Case& c : cases)
        EXPECT_EQ(EvalString(std::string("return ") + c.expression), c.expected) << c.expression << "\n" << LogText();
}

// Writes to a read-only or unknown property fail, yet the read at the end shows that an unknown
// property simply reads as nil.
TEST_F(LuaObjectTest, MisuseOfObjectsAndClassesRaisesTheBindingsErrors)
{
    struct Case {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"test.Thing('a').kind = 'other'", "property 'kind' readonly"},
        {"test.Thing('a').nothing = 1", "property 'nothing' not found"},
        {"test.Thing('a')[5] = 1", "property '5' not found"},
        {"test.Thing.describe(5)", "'this' is null"},
        {"test.Sealed()", "attempt to call"},
        {"test.Thing(5)", "Expected string for argument 1"},
        {"test.needThing(test.Vec3 or 5)", "Expected"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(Run(c.code)) << c.code;
        EXPECT_TRUE(LogHas(LOG_ERROR, c.error)) << c.code << "\n" << LogText();
    }
    EXPECT_TRUE(EvalBool("return test.Thing('a').nothing == nil"));
}

TEST_F(LuaObjectTest, TheSameNativeObjectIsTheSameUserdataEveryTime)
{
    kept.push_back(MakeThing("kept"));
    // rawequal being true as well shows the very same userdata comes back, not one made equal by
    // an __eq metamethod.
    EXPECT_TRUE(EvalBool("return test.kept(0) == test.kept(0) and rawequal(test.kept(0), test.kept(0))"));
    // A round trip through a native hands Lua back its own userdata.
    EXPECT_TRUE(EvalBool("local t = test.makeThing('x') return test.echo(t) == t"));
    // Identity holds across environments' conversions too: a table keyed by it finds it again.
    EXPECT_TRUE(EvalBool("local seen = {} seen[test.kept(0)] = true return seen[test.kept(0)] == true"));
}

TEST_F(LuaObjectTest, NativeObjectsLiveWhileLuaReachesThemAndAreFreedAfter)
{
    // The dropped thing has no Lua reference left, so the collection below frees it and leaves
    // only the one in held.
    ASSERT_TRUE(Run("held = test.makeThing('held') test.makeThing('dropped')"));
    lua->CollectGarbage();
    EXPECT_EQ(liveThings, 1);
    EXPECT_EQ(EvalString("return held.name"), "held");
    ASSERT_TRUE(Run("held = nil"));
    lua->CollectGarbage();
    EXPECT_EQ(liveThings, 0);
    // The binding's own object count also returns to zero once no userdata is left.
    EXPECT_EQ(CLuaScripting::GetObjectCount(), 0);
}

TEST_F(LuaObjectTest, AnObjectDestroyedByForceLeavesAHarmlessUserdata)
{
    // Hazard: the userdata kept pointing at the destroyed object.
    kept.push_back(MakeThing("forced"));
    ASSERT_TRUE(Run("victim = test.kept(0)"));
    // Detach takes the object out of the kept entry before it is popped, and Obliterate then
    // destroys it while the Lua global victim still refers to it.
    CBaseObject* object = kept.back().Detach();
    kept.pop_back();
    object->Obliterate();
    EXPECT_EQ(liveThings, 0);
    EXPECT_FALSE(Run("return victim.name"));
    EXPECT_TRUE(LogHas(LOG_ERROR, "Thing expected, got userdata")) << LogText();
    // Natives see the dead userdata as nil rather than as a Thing.
    EXPECT_TRUE(EvalBool("return test.typeOf(victim) == 'ARGUMENT_NIL'"));
    // The userdata is dropped and collected while the fixture still exists.
    ASSERT_TRUE(Run("victim = nil"));
    lua->CollectGarbage();
}

} // namespace
} // namespace LuaTest
