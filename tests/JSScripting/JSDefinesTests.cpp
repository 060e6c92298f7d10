/*
 * Checks how a define table attached to the scripting core appears to JavaScript. The fixture
 * fills a CDefineHandlers with signed and unsigned 32-bit values, including one name defined
 * twice, and attaches it before any environment exists, so the environments the tests create later
 * publish those values as global numbers. The destructor detaches the table because `defines` is
 * destroyed before the base fixture's scripting core.
 */
#include "JSTestSupport.h"

#include "Scripting/DefineHandlers.h"

namespace JSTest {
namespace {

struct JSDefinesTest : JSFixture {
    CDefineHandlers defines;

    JSDefinesTest()
    {
        defines.Define("SIGNED_MINUS_ONE", int32_t(-1));
        // Stored as unsigned, so scripts see 4294967295 rather than -1 for the same bits.
        defines.Define("UNSIGNED_ALL_BITS", uint32_t(0xFFFFFFFFu));
        defines.Define("COLOUR_ORANGE", uint32_t(0xFFFF7F00u));
        defines.Define("TWICE", int32_t(1));
        defines.Define("TWICE", int32_t(2));
        scripting.SetDefineHandlers(&defines);
    }
    ~JSDefinesTest() override { scripting.SetDefineHandlers(nullptr); }
};

TEST_F(JSDefinesTest, DefinesAreGlobalNumbersReadAsSignedOrUnsigned)
{
    EXPECT_EQ(EvalString("String(SIGNED_MINUS_ONE)"), "-1");
    EXPECT_EQ(EvalString("String(UNSIGNED_ALL_BITS)"), "4294967295");
    EXPECT_EQ(EvalString("COLOUR_ORANGE.toString(16)"), "ffff7f00");
    EXPECT_EQ(EvalString("typeof global.SIGNED_MINUS_ONE"), "number");
    // Listed twice: both are published in list order, so the later value is what scripts see.
    EXPECT_EQ(EvalString("String(TWICE)"), "2");
}

TEST_F(JSDefinesTest, DefinesAreReadOnly)
{
    EXPECT_EQ(EvalString("\"use strict\"; let caught = ''; try { SIGNED_MINUS_ONE = 5; } catch (e) { caught = e.name; }"
                         " caught + ' ' + SIGNED_MINUS_ONE"),
              "TypeError -1");
    // This runs in sloppy mode, so the assignment fails silently and the value is unchanged.
    EXPECT_EQ(EvalString("UNSIGNED_ALL_BITS = 0; String(UNSIGNED_ALL_BITS)"), "4294967295");
}

TEST_F(JSDefinesTest, EveryEnvironmentGetsItsOwnCopy)
{
    CJSScriptEnvironment* first = NewEnvironment();
    CJSScriptEnvironment* second = NewEnvironment();
    EXPECT_EQ(EvalString("delete global.TWICE; typeof TWICE", first), "undefined");
    EXPECT_EQ(EvalString("String(TWICE)", second), "2");
}

} // namespace
} // namespace JSTest
