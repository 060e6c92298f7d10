// Values between Lua and natives, both ways, and Lua functions held by native code.

#include "LuaTestSupport.h"

#include <limits>
#include <vector>

namespace LuaTest {
namespace {

using LuaConversionTest = LuaFixture;

// Reads a numeric argument as a 64-bit integer; a null or non-numeric value gives back -12345, so
// a failing check shows that marker rather than a plausible number.
int64_t LongOf(const CArgument* value)
{
    int64_t number = -12345;
    if (value && value->IsNumber())
        value->ToNumber(number);
    return number;
}

TEST_F(LuaConversionTest, LuaValuesReachNativesWithTheirTypes)
{
    struct Case {
        const char* expression;
        const char* type;
    };
    // Lua integers from -2147483648 up to 2147483646 arrive as 32-bit integers, but 2147483647
    // already arrives as a long integer, as does anything below -2^31. Floats stay doubles even
    // when whole, like 5.0. A table with a sequence part is an array, while one with only keys, or
    // no entries at all, is a map. Coroutines travel as Lua references, and io.stdout, a userdata
    // that is no native object, arrives as nil.
    const Case cases[] = {
        {"nil", "ARGUMENT_NIL"},
        {"true", "ARGUMENT_BOOLEAN"},
        {"5", "ARGUMENT_INTEGER"},
        {"2147483646", "ARGUMENT_INTEGER"},
        {"-2147483648", "ARGUMENT_INTEGER"},
        {"2147483647", "ARGUMENT_LONGINTEGER"},
        {"-2147483649", "ARGUMENT_LONGINTEGER"},
        {"math.maxinteger", "ARGUMENT_LONGINTEGER"},
        {"5.5", "ARGUMENT_DOUBLE"},
        {"5.0", "ARGUMENT_DOUBLE"},
        {"'text'", "ARGUMENT_STRING"},
        {"{1, 2, x = 3}", "ARGUMENT_ARRAY"},
        {"{x = 3}", "ARGUMENT_MAP"},
        {"{}", "ARGUMENT_MAP"},
        {"print", "ARGUMENT_FUNCTION"},
        {"function() end", "ARGUMENT_FUNCTION"},
        {"coroutine.create(function() end)", "ARGUMENT_LUAREF"},
        {"test.makeThing('t')", "ARGUMENT_OBJECT"},
        {"Vec3(1, 2, 3)", "ARGUMENT_VECTOR3D"},
        {"io.stdout", "ARGUMENT_NIL"},
    };
    // LogText is appended so a failing row shows what the environment logged.
    for (const Case& c : cases)
        EXPECT_EQ(EvalString(std::string("return test.typeOf(") + c.expression + ")"), c.type)
            << c.expression << "\n" << LogText();
}

// The Lua integer literal of a value (the smallest one has none: its digits read as a float).
std::string Literal(int64_t value)
{
    return value == std::numeric_limits<int64_t>::min() ? "math.mininteger" : std::to_string(value);
}

TEST_F(LuaConversionTest, IntegersOutsideThirtyTwoBitsKeepEveryBit)
{
    // Hazard: values below -2^31 were cut to their low 32 bits.
    const int64_t values[] = {std::numeric_limits<int64_t>::min(), -4294967297LL, -2147483649LL, 2147483647LL,
                              4294967296LL, std::numeric_limits<int64_t>::max()};
    // recorded is cleared for each value, so Recorded(0, 0) is this round's argument.
    for (int64_t value : values) {
        recorded.clear();
        ASSERT_TRUE(Run("test.record(" + Literal(value) + ")")) << LogText();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(LongOf(Recorded(0, 0)), value);
        // And back: a native's long integer arrives as the same Lua integer.
        gift = MakeStrong<CArgumentLongInteger>(value);
        EXPECT_TRUE(EvalBool("local v = test.give() return math.type(v) == 'integer' and v == " + Literal(value)))
            << value;
    }
}

TEST_F(LuaConversionTest, TablesBecomeArraysAndMapsWithExactStrings)
{
    // Four arguments: a mixed table, a key-only table whose number keys 7 and 1.5 become the map
    // keys '7' and '1.5', a string with an embedded NUL, and a sequence with a hole at its second
    // position.
    ASSERT_TRUE(Run("test.record({1, 2, x = 3}, {x = 3, [7] = 'seven', [1.5] = 'half'}, 'a\\0b', {1, nil, 3})"));
    ASSERT_EQ(recorded.size(), 1u);
    auto* array = static_cast<CArgumentArray*>(Recorded(0, 0));
    ASSERT_TRUE(array && array->IsArray());
    // The array keeps only 1 and 2; the x entry of the mixed table is not carried.
    EXPECT_EQ(array->GetArrayCount(), 2u);
    auto* map = static_cast<CArgumentMap*>(Recorded(0, 1));
    ASSERT_TRUE(map && map->IsMap());
    EXPECT_EQ(IntegerOf(map->Get("x")), 3);
    EXPECT_EQ(StringOf(map->Get("7")), "seven");
    EXPECT_EQ(StringOf(map->Get("1.5")), "half");
    // Exactly three bytes are compared because the string holds a NUL.
    EXPECT_EQ(std::string(Recorded(0, 2)->ToString(), 3), std::string("a\0b", 3));
    auto* holes = static_cast<CArgumentArray*>(Recorded(0, 3));
    ASSERT_TRUE(holes && holes->IsArray());
    // The hole at Lua index 2 is kept as nil at index 1, so the array still has three elements.
    ASSERT_EQ(holes->GetArrayCount(), 3u);
    EXPECT_EQ(holes->GetAt(1)->GetType(), ARGUMENT_NIL);
}

TEST_F(LuaConversionTest, TablesThatContainThemselvesOrNestTooDeeplyAreRefused)
{
    // Hazard: a table reachable from itself was followed for ever.
    struct Case {
        const char* code;
        const char* error;
    };
    // Cycles through an array slot, a field, a pair of tables, and a table returned from a
    // callback are all reported; 40 levels of nesting trips the depth limit instead.
    const Case cases[] = {
        {"local t = {} t[1] = t test.record(t)", "Value contains itself"},
        {"local t = {} t.self = t test.record(t)", "Value contains itself"},
        {"local a, b = {}, {} a.b = b b.a = a test.record(a)", "Value contains itself"},
        {"local t = {} local c = t for i = 1, 40 do c[1] = {} c = c[1] end test.record(t)", "nested too deeply"},
        {"test.call(function() local t = {} t[1] = t return t end)", "Value contains itself"},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case, so LogHas sees only that case's error.
        log.lines.clear();
        EXPECT_FALSE(Run(c.code)) << c.code;
        EXPECT_TRUE(LogHas(LOG_ERROR, c.error)) << c.code << "\n" << LogText();
    }
    // No case reached record, because its conversion failed before the native ran.
    EXPECT_TRUE(recorded.empty());
    // The same table twice, side by side, is no cycle.
    ASSERT_TRUE(Run("local shared = {1} test.record({shared, shared})"));
    ASSERT_EQ(recorded.size(), 1u);
    // A script can catch the refusal.
    EXPECT_TRUE(EvalBool("local t = {} t[1] = t return not pcall(test.record, t)"));
}

TEST_F(LuaConversionTest, NativeValuesArriveAsLuaValues)
{
    auto array = MakeStrong<CArgumentArray>();
    array->AddNumber(int32_t(1));
    array->AddString("two");
    auto map = MakeStrong<CArgumentMap>();
    map->Set("key", MakeStrong<CArgumentString>("value"));
    struct Case {
        Strong<CArgument> value;
        const char* check;
    };
    // Undefined, a table argument with no table, and a null object all become nil; bytes arrive as
    // a Lua string, and a matrix as userdata.
    const Case cases[] = {
        {MakeStrong<CArgument>(ARGUMENT_NIL), "v == nil"},
        {MakeStrong<CArgument>(ARGUMENT_UNDEFINED), "v == nil"},
        {MakeStrong<CArgumentBoolean>(true), "v == true"},
        {MakeStrong<CArgumentInteger>(-7), "math.type(v) == 'integer' and v == -7"},
        {MakeStrong<CArgumentFloat>(0.5f), "math.type(v) == 'float' and v == 0.5"},
        {MakeStrong<CArgumentDouble>(2.25), "v == 2.25"},
        {MakeStrong<CArgumentString>("a\0b", 3), "v == 'a\\0b'"},
        {MakeStrong<CArgumentBytes>("\x01\x02", 2), "v == '\\1\\2'"},
        {array, "v[1] == 1 and v[2] == 'two' and #v == 2"},
        {map, "v.key == 'value'"},
        {MakeStrong<CArgumentVector3D>(CVector3D{1.0f, 2.0f, 3.0f}), "v.x == 1 and v.y == 2 and v.z == 3"},
        {MakeStrong<CArgumentVector2D>(CVector2D{4.0f, 5.0f}), "v.x == 4 and v.y == 5"},
        {MakeStrong<CArgumentMatrix4x4>(CMatrix4x4{}), "type(v) == 'userdata'"},
        {MakeStrong<CArgument>(ARGUMENT_TABLE), "v == nil"},
        {MakeStrong<CArgumentObject>(nullptr), "v == nil"},
    };
    for (const Case& c : cases) {
        gift = c.value;
        // GetArgumentTypeEnumName labels a failing row by the type it gave.
        EXPECT_TRUE(EvalBool(std::string("local v = test.give() return ") + c.check))
            << GetArgumentTypeEnumName(c.value->GetType()) << "\n" << LogText();
    }
}

TEST_F(LuaConversionTest, FunctionsCrossAndComeBack)
{
    // A Lua function through native code is the same function to its own environment.
    EXPECT_TRUE(EvalBool("local f = function() end return test.echo(f) == f"));
    // Native code calls it with arguments and gets its result.
    EXPECT_EQ(EvalString("return test.call(function(a, b) return a .. b end, 'x', 'y')"), "xy");
    // A native function handed to Lua is callable and returns to natives as itself.
    auto native = MakeStrong<CRecordingFunction>([](const CArgumentArray& arguments, CReturnValue* results) {
        // Answers ten times its argument count, so f(1, 2, 3) gives 30.
        if (results)
            results->AddNumber(int32_t(arguments.GetArrayCount() * 10));
        return true;
    });
    gift = MakeStrong<CArgumentFunction>(native.Get());
    EXPECT_TRUE(EvalBool("local f = test.give() return f(1, 2, 3) == 30 and test.typeOf(f) == 'ARGUMENT_FUNCTION'"));
    Strong<CArgument> back = Eval("return test.give()");
    ASSERT_TRUE(back && back->IsFunction());
    // The function given back to native code is the same CFunction object, not a wrapper around
    // it.
    EXPECT_EQ(back->ToFunction(), native.Get());
}

TEST_F(LuaConversionTest, AFunctionKeptByNativeCodeOutlivesItsEnvironmentSafely)
{
    CLuaScriptEnvironment* environment = NewEnvironment(Resource(0));
    // The closure captures greeting and records it, so a successful call shows as one recorded
    // entry.
    Strong<CArgument> value = Eval("local greeting = 'hello' return function() test.record(greeting) end", environment);
    ASSERT_TRUE(value && value->IsFunction());
    Strong<CFunction> function(value->ToFunction());
    ASSERT_TRUE(function->Call(CArgumentArray(), nullptr));
    ASSERT_EQ(recorded.size(), 1u);
    // The resource stops: its environment goes while native code still holds the function.
    environments.clear();
    lua->CollectGarbage();
    // Hazard: the call reached the torn-down environment.
    EXPECT_FALSE(function->Call(CArgumentArray(), nullptr));
    EXPECT_STREQ(GetError(), "The script that owns this function has stopped");
    // The refused call recorded nothing, so recorded still holds only the first call's entry.
    EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(LuaConversionTest, AFunctionOfAnotherEnvironmentRunsAsItsOwnResource)
{
    CLuaScriptEnvironment* first = NewEnvironment(Resource(0));
    CLuaScriptEnvironment* second = NewEnvironment(Resource(1));
    // The function comes from the first resource's environment and is called from the second's;
    // inside it test.resource() reports 0, while the second environment's own call reports 1.
    Strong<CArgument> value = Eval("return function() return test.resource() end", first);
    ASSERT_TRUE(value && value->IsFunction());
    gift = value;
    EXPECT_TRUE(EvalBool("local f = test.give() return f() == 0", second)) << LogText();
    EXPECT_TRUE(EvalBool("return test.resource() == 1", second));
}

TEST_F(LuaConversionTest, CoroutinesTravelAsReferencesToThemselves)
{
    // A coroutine echoed through native code compares equal to the original.
    EXPECT_TRUE(EvalBool("local co = coroutine.create(function() end) return test.echo(co) == co"));
    Strong<CArgument> reference = Eval("return coroutine.create(function() end)");
    ASSERT_TRUE(reference && reference->GetType() == ARGUMENT_LUAREF);
    // A clone of the reference still names a Lua thread when given back.
    gift = reference->Clone();
    EXPECT_TRUE(EvalBool("return type(test.give()) == 'thread'"));
}

TEST_F(LuaConversionTest, ArgumentsANativeKeepsAreNotOverwrittenByLaterCalls)
{
    // Hazard: argument values recycled between calls changed under a native that kept them.
    static std::vector<Strong<CArgument>> kept;
    // Both lists are static so the captureless lambdas can reach them, and they are cleared at the
    // start and end so nothing carries over between tests.
    static std::vector<Strong<CArgumentArray>> lists;
    kept.clear();
    lists.clear();
    scripting.GetGlobal()->RegisterFunction("hold", ".", [](CNativeState* state, int, void*) -> bool {
        kept.emplace_back(state->GetArgument(0));
        state->ReturnNumber(int32_t(kept.size()));
        return true;
    });
    scripting.GetGlobal()->RegisterFunction("holdAll", ".", [](CNativeState* state, int, void*) -> bool {
        // GetArguments yields a const list; the const is cast away to keep the list in a Strong.
        lists.emplace_back(const_cast<CArgumentArray*>(state->GetArguments()));
        return true;
    });
    CLuaScriptEnvironment* environment = NewEnvironment();
    // The calls alternate types and mix in holdAll, so any reuse of an earlier argument would show
    // as a changed kept value.
    EXPECT_TRUE(Run("for i = 1, 3 do hold(i) end hold(1.5) hold('a') holdAll(7) hold(8) holdAll(9) hold(true)",
                    environment));
    // Seven hold calls keep 1, 2, 3, 1.5, 'a', 8 and true, in that order.
    ASSERT_EQ(kept.size(), 7u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LongOf(kept[i]), i + 1);
    double value = 0;
    EXPECT_TRUE(kept[3]->ToNumber(value) && value == 1.5);
    EXPECT_STREQ(kept[4]->ToString(), "a");
    EXPECT_EQ(LongOf(kept[5]), 8);
    EXPECT_TRUE(kept[6]->ToBoolean());
    ASSERT_EQ(lists.size(), 2u);
    // Each kept argument list still holds its own call's value.
    EXPECT_EQ(LongOf(lists[0]->GetAt(0)), 7);
    EXPECT_EQ(LongOf(lists[1]->GetAt(0)), 9);
    kept.clear();
    lists.clear();
}

} // namespace
} // namespace LuaTest
