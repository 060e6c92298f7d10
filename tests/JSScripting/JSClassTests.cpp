/*
 * Tests how native classes reflected into JavaScript behave. Argument checks and native failures
 * become Error objects with exact messages, and constructors, getters, setters and methods reach
 * the native object. The native hierarchy appears as the prototype chain, and script classes can
 * extend native ones while native instances stay closed to new properties. Each TEST_F gets a
 * fresh fixture, but a constant declared in one Eval, such as t or mine, is used by later Evals in
 * the same test. The last test shows that a class registered after an environment exists appears
 * only in environments created afterwards.
 */
#include "JSTestSupport.h"

namespace JSTest {
namespace {

using JSClassTest = JSFixture;

// Runs `statement` and gives "<is an Error>:<message>" of what it threw, or "no error".
std::string Thrown(JSFixture& fixture, const std::string& statement)
{
    // The statement is spliced into an arrow function's try block, so it must parse as one
    // statement; a thrown value that is not an Error still yields a string, starting with false.
    return fixture.EvalString("(() => { try { " + statement +
                              "; return 'no error'; }"
                              " catch (e) { return (e instanceof Error) + ':' + e.message; } })()");
}

struct ErrorCase {
    const char* statement;
    const char* thrown;
};

TEST_F(JSClassTest, NativeFailuresBecomeScriptErrorsWithTheExactText)
{
    // A missing argument is reported exactly like one of the wrong type, and a message passed to
    // fail keeps '%' literal and non-ASCII text as UTF-8; calls with a foreign 'this', including
    // the bare prototype, fail before reaching the native method.
    const ErrorCase cases[] = {
        {"test.needString(5)", "true:Expected string for argument 1"},
        {"test.needString()", "true:Expected string for argument 1"},
        {"test.needNumbers(1, 'x')", "true:Expected integer for argument 2"},
        {"test.needNumbers(1)", "true:Expected integer for argument 2"},
        {"test.needFunction({})", "true:Expected Function for argument 1"},
        {"test.needThing(new Vec3())", "true:Expected Thing for argument 1"},
        {"test.needThing(null)", "true:Expected Thing for argument 1"},
        {"test.needVector([1, 2])", "true:Expected Vector3D for argument 1"},
        {"test.needVector([1, 2, '3'])", "true:Expected Vector3D for argument 1"},
        {"test.fail('custom text')", "true:custom text"},
        {"test.fail('100% \\u00e9')", "true:100% \xC3\xA9"},
        {"test.Thing.prototype.describe.call({})",
         "true:'describe' called on an object that does not implement interface Referenceable."},
        {"test.Thing.prototype.describe.call(test.Thing.prototype)",
         "true:'describe' called on an object that does not implement interface Referenceable."},
        {"Object.getOwnPropertyDescriptor(test.Thing.prototype, 'name').get.call(5)",
         "true:'get name' called on an object that does not implement interface Referenceable."},
        {"test.Special.prototype.shout.call(new test.Thing('plain'))", "true:Special expected for 'this'"},
        {"test.Thing('x')", "true:Constructor Thing requires 'new'"},
        {"new test.Sealed()", "true:Illegal constructor."},
        {"new test.Thing(1)", "true:Expected string for argument 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Thrown(*this, c.statement), c.thrown) << c.statement;
    // Both an array of three numbers and a Vec3 are accepted where a Vector3D is expected, and the
    // two results add to 12.
    EXPECT_EQ(IntegerOf(Eval("test.needVector([1, 2, 3]) + test.needVector(new Vec3(1, 2, 3))")), 12);
}

TEST_F(JSClassTest, ConstructorsPropertiesAndMethodsReachTheNativeObject)
{
    // Assigning name goes through to the native object, which describe then reports; t stays
    // declared for the next Eval.
    EXPECT_EQ(EvalString("const t = new test.Thing('first'); t.name = 'second'; t.describe() + '/' + t.kind"),
              "thing:second/thing");
    // liveThings counts native Thing objects still alive, so exactly one exists at this point.
    EXPECT_EQ(liveThings, 1);
    // kind has no setter, so assigning it in strict mode throws a TypeError.
    EXPECT_TRUE(EvalBool("(() => { 'use strict';"
                         "  try { t.kind = 'other'; } catch (e) { return e instanceof TypeError; } })()"));
    EXPECT_EQ(IntegerOf(Eval("test.Thing.prototype.describe.length")), 0);
    EXPECT_EQ(IntegerOf(Eval("test.Thing.length")), 0);
}

TEST_F(JSClassTest, NativeClassHierarchyIsThePrototypeChain)
{
    // Special's prototype links to Thing's, so instanceof, the inherited describe and the
    // Special-only shout all resolve on one instance.
    EXPECT_TRUE(EvalBool("const s = new test.Special('s');"
                         "s instanceof test.Special && s instanceof test.Thing && s.describe() === 'thing:s' &&"
                         "s.shout() === 's!' &&"
                         "Object.getPrototypeOf(test.Special.prototype) === test.Thing.prototype"));
    EXPECT_TRUE(EvalBool("!(new test.Thing('t') instanceof test.Special) &&"
                         "test.makeThing('m') instanceof test.Thing"));
}

TEST_F(JSClassTest, ScriptClassesExtendNativeClassesAndMayAddProperties)
{
    // A script subclass may add class fields and own properties, unlike the native instances in
    // NativeInstancesRefuseNewProperties.
    EXPECT_EQ(EvalString("class Mine extends test.Special {\n"
                         "  extra = 5;\n"
                         "  constructor(name) { super(name); this.more = 'm'; }\n"
                         "  twice() { return this.shout() + this.extra + this.more; }\n"
                         "}\n"
                         "const mine = new Mine('me');\n"
                         "mine instanceof Mine && mine instanceof test.Thing ? mine.twice() : 'not an instance'"),
              "me!5m");
    // needThing accepts the subclass instance as a Thing and returns its name.
    EXPECT_EQ(EvalString("test.needThing(mine)"), "me");
}

TEST_F(JSClassTest, NativeInstancesRefuseNewProperties)
{
    EXPECT_EQ(Thrown(*this, "new test.Thing('t').extra = 1"),
              "true:can't define property \"extra\": Object is not extensible");
    EXPECT_EQ(Thrown(*this, "Object.defineProperty(new test.Thing('t'), Symbol('s'), { value: 1 })"),
              "true:can't define property \"Symbol(s)\": Object is not extensible");
}

TEST_F(JSClassTest, VectorComponentsAreReadAndWrittenByIndex)
{
    // Components and the length are 32-bit reals.
    EXPECT_EQ(EvalString("const v = new Vec3(1, 2, 3); v[0] = 10; v[2] += 1; [v.x, v[1], v.z, v.length].join(',')"),
              "10,2,4,10.954451560974121");
    EXPECT_EQ(EvalString("const w = new Vec2(5, 6); w[1] = 7; [w[0], w.y].join(',')"), "5,7");
}

TEST_F(JSClassTest, ClassesRegisteredLaterReachLaterEnvironments)
{
    ASSERT_NE(Env(), nullptr);
    // The engine's class record keeps at most 63 characters of a name.
    const std::string longName(70, 'L');
    ReflectedClass* late = scripting.GetGlobal()->AddNamespace("later")->NewClass(longName.c_str());
    // The fixture pointer passed as the last argument comes back as self, so the constructor can
    // build a Thing through the fixture.
    late->RegisterConstructor("", [](CNativeState* state, int, void* self) {
        state->ReturnObject(static_cast<JSFixture*>(self)->MakeThing("late",
                                                                    static_cast<JSFixture*>(self)->thingClass));
        return true;
    }, this);
    late->RegisterFunction("ts|i", "ts|i", [](CNativeState* state, int, void*) {
        state->ReturnNull();
        return true;
    });
    // The existing environment was created before this registration and does not see the new
    // namespace.
    EXPECT_EQ(EvalString("typeof later"), "undefined");
    CJSScriptEnvironment* fresh = NewEnvironment();
    // The 70-character name comes back 63 characters long in JavaScript.
    EXPECT_EQ(IntegerOf(Eval("later." + longName + ".name.length", fresh)), 63);
    EXPECT_EQ(IntegerOf(Eval("later." + longName + ".prototype['ts|i'].length", fresh)), 1);
    EXPECT_EQ(EvalString("test.needThing(new later." + longName + "())", fresh), "late");
}

} // namespace
} // namespace JSTest
