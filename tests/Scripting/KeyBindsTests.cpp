/*
 * Tests CKeyBinds. Scripts bind callbacks to key codes through the bindKey, unbindKey and
 * unbindAllKeys natives, each bind tied to the calling resource, and ProcessKeyEvent runs the
 * binds of the pressed key. The fixture calls the natives through the scripting fixture as a
 * resource or as native code. It records which Noting callbacks fire, in order. The tests cover
 * dispatch order, the key-state and repeat filters, server mode, the event object, and changes to
 * the table made from inside a running callback.
 */
#include "Scripting/ScriptingTestSupport.h"

#include "Scripting/KeyBinds.h"

#include <functional>
#include <string>
#include <vector>

using namespace ScriptingTest;

namespace {

constexpr int32_t KeyA = 97;
constexpr int32_t KeyB = 98;

struct KeyBindsFixture : ScriptingFixture {
    // Constructed over the fixture's scripting instance, which is how the bindKey and unbindKey
    // calls made through Call reach this table.
    CKeyBinds binds{&scripting};
    std::vector<std::string> fired;
    // Passed as the source of every key event; only in server mode does it reach callbacks, as
    // their second argument.
    Strong<CBaseObject> client = MakeStrong<CBaseObject>();

    // A callback that notes its tag when it runs, after running `then`.
    Strong<CRecordingFunction> Noting(std::string tag, std::function<void()> then = nullptr)
    {
        return MakeStrong<CRecordingFunction>([this, tag, then](const CArgumentArray&, CReturnValue*) {
            if (then)
                then();
            // Reads the function's own captures after `then`; a freed function would show here.
            fired.push_back(tag);
            return true;
        });
    }

    // A null resource makes the call come from native code, and `repeats` false makes the bind
    // ignore events whose repeat count is nonzero.
    bool Bind(int32_t key, int32_t state, CFunction* function, CResource* resource = nullptr, bool repeats = false)
    {
        return Boolean(Call("bindKey", Args(key, state, function, repeats), resource));
    }
    bool Unbind(int32_t key, CResource* resource = nullptr) { return Boolean(Call("unbindKey", Args(key), resource)); }

    bool Press(int32_t key, bool down = true, int32_t repeat = 0)
    {
        // The arguments after `client` are scan code, key code, modifier, repeat count and down,
        // as the event-field test confirms. Press always sends scan code 30 and no modifier, and
        // returns whether any bind ran.
        return binds.ProcessKeyEvent(client, 30, key, 0, repeat, down);
    }
};

} // namespace

TEST_F(KeyBindsFixture, TheBindsOfAKeyRunNewestFirstAndOtherKeysAreNotTouched)
{
    Bind(KeyA, KEYSTATE_BOTH, Noting("older"));
    Bind(KeyA, KEYSTATE_BOTH, Noting("newer"));
    Bind(KeyB, KEYSTATE_BOTH, Noting("other key"));
    EXPECT_TRUE(Press(KeyA));
    // Binds run newest first, so "newer" precedes "older", and the bind on KeyB does not run.
    EXPECT_EQ(fired, (std::vector<std::string>{"newer", "older"}));
    EXPECT_FALSE(Press(1234)) << "a key without binds runs nothing";
}

TEST_F(KeyBindsFixture, TheKeyStateDecidesWhetherPressesReleasesOrBothFire)
{
    struct Case {
        int32_t state;
        bool onPress;
        bool onRelease;
    };
    // States 3 and -1 are still accepted by bindKey (the ASSERT_TRUE below), but neither a press
    // nor a release reaches them.
    const Case cases[] = {
        {KEYSTATE_UP, false, true},
        {KEYSTATE_DOWN, true, false},
        {KEYSTATE_BOTH, true, true},
        {3, false, false},
        {-1, false, false},
    };
    for (const Case& c : cases) {
        auto function = MakeStrong<CRecordingFunction>();
        ASSERT_TRUE(Bind(KeyA, c.state, function, Resource(0)));
        Press(KeyA, true);
        EXPECT_EQ(function->CallCount(), c.onPress ? 1u : 0u) << "state " << c.state << " on press";
        Press(KeyA, false);
        EXPECT_EQ(function->CallCount(), (c.onPress ? 1u : 0u) + (c.onRelease ? 1u : 0u))
            << "state " << c.state << " on release";
        // Unbinding after each case keeps the next case's fresh function as the only bind on KeyA.
        Unbind(KeyA, Resource(0));
    }
}

TEST_F(KeyBindsFixture, RepeatedKeyEventsReachOnlyBindsThatAskForThem)
{
    auto once = MakeStrong<CRecordingFunction>();
    auto repeating = MakeStrong<CRecordingFunction>();
    Bind(KeyA, KEYSTATE_DOWN, once);
    Bind(KeyA, KEYSTATE_DOWN, repeating, nullptr, true);
    // Repeat 0 reaches both binds; repeats 1 and 5 reach only the repeating one, giving counts of
    // 1 and 3.
    Press(KeyA, true, 0);
    Press(KeyA, true, 1);
    Press(KeyA, true, 5);
    EXPECT_EQ(once->CallCount(), 1u);
    EXPECT_EQ(repeating->CallCount(), 3u);
}

TEST_F(KeyBindsFixture, OnTheServerCallbacksReceiveTheEventAndTheClient)
{
    for (bool serverMode : {false, true}) {
        binds.SetServerMode(serverMode);
        auto function = MakeStrong<CRecordingFunction>();
        Bind(KeyA, KEYSTATE_BOTH, function, Resource(1));
        binds.ProcessKeyEvent(client, 4, KeyA, 3, 0, true);
        ASSERT_EQ(function->CallCount(), 1u);
        // Server mode appends the client after the event, so the argument count goes from 1 to 2.
        ASSERT_EQ(function->ArgumentCountOf(0), serverMode ? 2u : 1u);
        CBaseObject* event = function->ArgumentOf(0, 0)->ToObject();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetReflectedClass(), binds.GetKeyEventClass());
        if (serverMode) {
            EXPECT_EQ(function->ArgumentOf(0, 1)->ToObject(), client.Get());
        }
        Unbind(KeyA, Resource(1));
    }
}

TEST_F(KeyBindsFixture, TheKeyEventCarriesTheFieldsAndTheMark)
{
    std::vector<Strong<CBaseObject>> events;
    Bind(KeyA, KEYSTATE_BOTH,
         MakeStrong<CRecordingFunction>([&](const CArgumentArray& arguments, CReturnValue*) {
             // Keeping a strong reference lets the event objects be inspected after
             // ProcessKeyEvent has returned.
             events.emplace_back(arguments.GetAt(0)->ToObject());
             return true;
         }),
         nullptr, true);
    // A release with scan code 4, modifier 0x40 and repeat 2 reaches the bind only because it
    // asked for repeats; `down` then reads 0.
    binds.ProcessKeyEvent(client, 4, KeyA, 0x40, 2, false);
    binds.ProcessKeyEvent(client, 5, KeyA, 0, 0, true);
    ASSERT_EQ(events.size(), 2u);
    ReflectedClass* cls = binds.GetKeyEventClass();
    CNativeCallHelper helper(&scripting);
    struct Case {
        size_t event;
        const char* property;
        int32_t expected;
    };
    const Case cases[] = {
        {0, "keyCode", KeyA}, {0, "scanCode", 4}, {0, "mod", 0x40}, {0, "repeat", 2}, {0, "down", 0},
        {1, "scanCode", 5},   {1, "mod", 0},      {1, "repeat", 0}, {1, "down", 1},
    };
    for (const Case& c : cases) {
        // Properties are read through the reflected class as a script would, so a missing property
        // would show up as a failed result with its error.
        tNativeCallResult result = helper.Get(cls->GetProperty(c.property), events[c.event]);
        ASSERT_TRUE(result.m_bResult) << c.property << ": " << result.m_error;
        EXPECT_EQ(IntegerOf(result.m_value), c.expected) << "event " << c.event << " " << c.property;
    }
    CBaseObject* event = events[0];
    EXPECT_FALSE(Boolean(helper.Call(cls->GetFunction("isDefaultPrevented"), *Args(), event)));
    // preventDefault changes what isDefaultPrevented reports on the same event object, from false
    // to true.
    helper.Call(cls->GetFunction("preventDefault"), *Args(), event);
    EXPECT_TRUE(Boolean(helper.Call(cls->GetFunction("isDefaultPrevented"), *Args(), event)));
}

TEST_F(KeyBindsFixture, ACallbackThatUnbindsItsOwnKeyStopsTheRemainingBindsOfThatResource)
{
    Bind(KeyA, KEYSTATE_BOTH, Noting("oldest"), Resource(0));
    Bind(KeyA, KEYSTATE_BOTH, Noting("other resource"), Resource(1));
    Bind(KeyA, KEYSTATE_BOTH, Noting("middle"), Resource(0));
    // Held only by the table: unbinding must not free it while it runs.
    Bind(KeyA, KEYSTATE_BOTH, Noting("newest", [&] { EXPECT_TRUE(Unbind(KeyA, Resource(0))); }), Resource(0));
    // "newest" runs first and removes all of resource 0's binds on KeyA, so "middle" and "oldest"
    // are skipped. The bind of resource 1 still runs, leaving one bind in the table.
    Press(KeyA);
    EXPECT_EQ(fired, (std::vector<std::string>{"newest", "other resource"}));
    EXPECT_EQ(binds.GetBindCount(), 1u);
    // No dispatch is in progress once ProcessKeyEvent has returned.
    EXPECT_FALSE(binds.IsIterating());
    fired.clear();
    Press(KeyA);
    EXPECT_EQ(fired, (std::vector<std::string>{"other resource"}));
}

// Hazard: binds made inside a callback grow the list being walked; the walk must neither read
// moved storage nor run the new binds.
TEST_F(KeyBindsFixture, BindsMadeDuringADispatchWaitForTheNextEvent)
{
    bool added = false;
    // The `added` flag limits the growth to the first run; on the second press "first" runs again
    // without binding more.
    Bind(KeyA, KEYSTATE_BOTH, Noting("first", [&] {
             if (added)
                 return;
             added = true;
             for (int i = 0; i < 64; ++i)
                 Bind(KeyA, KEYSTATE_BOTH, Noting("new"));
             for (int i = 0; i < 64; ++i)
                 Bind(KeyB + i, KEYSTATE_BOTH, Noting("elsewhere"));
         }));
    Bind(KeyA, KEYSTATE_BOTH, Noting("second"));
    Press(KeyA);
    // Only the two binds present when the press began run, newest first, so "second" precedes
    // "first".
    EXPECT_EQ(fired, (std::vector<std::string>{"second", "first"}));
    fired.clear();
    Press(KeyA);
    // 64 new binds plus "second" and "first" make 66. The 64 binds on KeyB + i sit on other keys
    // and do not run. Newest first puts a "new" bind at the front.
    EXPECT_EQ(fired.size(), 66u);
    EXPECT_EQ(fired.front(), "new");
}

TEST_F(KeyBindsFixture, UnbindKeyTouchesOnlyTheCallersBindsUnlessTheCallerHasNoResource)
{
    Bind(KeyA, KEYSTATE_BOTH, Noting("mine"), Resource(0));
    Bind(KeyA, KEYSTATE_BOTH, Noting("theirs"), Resource(1));
    // Unbinding fails when the key has no binds or has none from the calling resource, and in
    // either case nothing is removed.
    EXPECT_FALSE(Unbind(KeyB, Resource(0))) << "a key without binds";
    EXPECT_FALSE(Unbind(KeyA, Resource(2))) << "a key bound only by others";
    EXPECT_EQ(binds.GetBindCount(), 2u);
    EXPECT_TRUE(Unbind(KeyA, Resource(0)));
    Press(KeyA);
    EXPECT_EQ(fired, (std::vector<std::string>{"theirs"}));
    EXPECT_TRUE(Unbind(KeyA, nullptr)) << "native code unbinds every resource's binds";
    EXPECT_EQ(binds.GetBindCount(), 0u);
}

TEST_F(KeyBindsFixture, StoppingAResourceRemovesItsBindsAndUnbindAllKeysRemovesTheCallers)
{
    Bind(KeyA, KEYSTATE_BOTH, Noting("a0"), Resource(0));
    Bind(KeyB, KEYSTATE_BOTH, Noting("b0"), Resource(0));
    Bind(KeyA, KEYSTATE_BOTH, Noting("a1"), Resource(1));
    Bind(KeyB, KEYSTATE_BOTH, Noting("b2"), Resource(2));
    // Removes a0 and b0, the two binds of resource 0; unbindAllKeys called as resource 2 then
    // removes b2, so only a1 is left to fire.
    EXPECT_EQ(binds.RemoveEverythingOf(Resource(0)), 2u);
    tNativeCallResult result = Call("unbindAllKeys", Args(), Resource(2));
    EXPECT_TRUE(result.m_bResult);
    Press(KeyA);
    Press(KeyB);
    EXPECT_EQ(fired, (std::vector<std::string>{"a1"}));
}

TEST_F(KeyBindsFixture, BindKeyRefusesArgumentsOfTheWrongType)
{
    struct Case {
        const char* what;
        Strong<CArgumentArray> arguments;
    };
    auto function = MakeStrong<CRecordingFunction>();
    const Case cases[] = {
        {"a text key code", Args("a", KEYSTATE_BOTH, function)},
        {"a text key state", Args(KeyA, "both", function)},
        {"no callback", Args(KeyA, KEYSTATE_BOTH)},
        {"a number as callback", Args(KeyA, KEYSTATE_BOTH, 5)},
        {"a text as repeat flag", Args(KeyA, KEYSTATE_BOTH, function, "yes")},
    };
    // Each case must fail the native's type check, with an error containing "Expected", and add no
    // bind, as the count after the loop shows.
    for (const Case& c : cases) {
        tNativeCallResult result = Call("bindKey", c.arguments);
        EXPECT_FALSE(result.m_bResult) << c.what;
        EXPECT_NE(result.m_error.find("Expected"), std::string::npos) << c.what << ": " << result.m_error;
    }
    EXPECT_EQ(binds.GetBindCount(), 0u);
    EXPECT_FALSE(Call("unbindKey", Args("a")).m_bResult);
}
