/*
 * Tests CNetworkHandlers. The addNetworkHandler and removeNetworkHandler natives register
 * callbacks under names matched without regard to letter case, each tied to the calling resource,
 * and Trigger runs the handlers of a name. The fixture calls the natives as a resource or as
 * native code and records which Noting callbacks fire. The tests cover handler order, the optional
 * source argument, and handlers removed or added while a trigger is running.
 */
#include "Scripting/ScriptingTestSupport.h"

#include "Scripting/NetworkHandlers.h"

#include <functional>
#include <string>
#include <vector>

using namespace ScriptingTest;

namespace {

struct NetworkHandlersFixture : ScriptingFixture {
    // Constructed over the fixture's scripting instance, which is how the natives called through
    // Call reach this table.
    CNetworkHandlers handlers{&scripting};
    std::vector<std::string> fired;
    Strong<CBaseObject> client = MakeStrong<CBaseObject>();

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

    bool Add(const char* name, CFunction* function, CResource* resource = nullptr)
    {
        return Boolean(Call("addNetworkHandler", Args(name, function), resource));
    }
    bool Remove(const char* name, CResource* resource = nullptr)
    {
        return Boolean(Call("removeNetworkHandler", Args(name), resource));
    }
    // Sends the fixture's client as the source with the single argument 1, and returns whether any
    // handler ran.
    bool Trigger(const char* name) { return handlers.Trigger(client, name, *Args(1)); }
};

} // namespace

TEST_F(NetworkHandlersFixture, HandlersOfANameRunInTheOrderTheyWereAddedWhateverTheLetterCase)
{
    EXPECT_TRUE(Add("OnScore", Noting("first"), Resource(0)));
    EXPECT_TRUE(Add("onscore", Noting("second"), Resource(1)));
    EXPECT_TRUE(Add("OnOther", Noting("other")));
    // "OnScore" and "onscore" share one list, so "ONSCORE" runs both. They run oldest first, the
    // opposite of key binds.
    EXPECT_TRUE(Trigger("ONSCORE"));
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(Trigger("OnNobody"));
}

TEST_F(NetworkHandlersFixture, HandlersReceiveTheSourceFirstOnlyWhenTheTableIsToldToPassIt)
{
    for (bool passSource : {false, true}) {
        handlers.SetPassSource(passSource);
        auto function = MakeStrong<CRecordingFunction>();
        Add("OnValues", function, Resource(0));
        handlers.Trigger(client, "OnValues", *Args(7, "seven", 7.5));
        ASSERT_EQ(function->CallCount(), 1u);
        // With the source passed, the client takes index 0 and the three trigger arguments shift
        // to indices 1 to 3.
        const size_t first = passSource ? 1 : 0;
        ASSERT_EQ(function->ArgumentCountOf(0), first + 3);
        if (passSource) {
            EXPECT_EQ(function->ArgumentOf(0, 0)->ToObject(), client.Get());
        }
        EXPECT_EQ(IntegerOf(function->ArgumentOf(0, first)), 7);
        EXPECT_EQ(StringOf(function->ArgumentOf(0, first + 1)), "seven");
        // Clearing resource 0's handlers keeps the next iteration down to its own new function.
        handlers.RemoveEverythingOf(Resource(0));
    }
    handlers.SetPassSource(true);
    auto function = MakeStrong<CRecordingFunction>();
    Add("OnNobody", function);
    // With no sender, the source slot is still filled, with a null argument.
    handlers.Trigger(nullptr, "OnNobody", *Args());
    ASSERT_EQ(function->ArgumentCountOf(0), 1u);
    EXPECT_TRUE(function->ArgumentOf(0, 0)->IsNull()) << "no sender is passed as null";
}

TEST_F(NetworkHandlersFixture, AHandlerThatRemovesItselfFinishesAndIsGoneAfterTheTrigger)
{
    // Held only by the table: removing must not free it while it runs.
    Add("OnOnce", Noting("self", [&] { EXPECT_TRUE(Remove("OnOnce", Resource(0))); }), Resource(0));
    Add("OnOnce", Noting("later of the same resource"), Resource(0));
    Add("OnOnce", Noting("other resource"), Resource(1));
    // "self" removes every OnOnce handler of resource 0, so its later handler is skipped, while
    // resource 1's handler runs and stays as the only one.
    EXPECT_TRUE(Trigger("OnOnce"));
    EXPECT_EQ(fired, (std::vector<std::string>{"self", "other resource"}));
    EXPECT_EQ(handlers.GetHandlerCount("OnOnce"), 1u);
    EXPECT_FALSE(handlers.IsIterating());
    fired.clear();
    Trigger("OnOnce");
    EXPECT_EQ(fired, (std::vector<std::string>{"other resource"}));
}

// Hazard: handlers added inside a handler grow the lists being walked; the walk must neither read
// moved storage nor run the new handlers.
TEST_F(NetworkHandlersFixture, HandlersAddedDuringATriggerWaitForTheNextOne)
{
    bool added = false;
    Add("OnGrow", Noting("grower", [&] {
            if (added)
                return;
            added = true;
            for (int i = 0; i < 64; ++i)
                Add("OnGrow", Noting("new"));
            for (int i = 0; i < 64; ++i)
                Add(("OnElse" + std::to_string(i)).c_str(), Noting("elsewhere"));
        }));
    Add("OnGrow", Noting("second"));
    Trigger("OnGrow");
    // Only the two handlers present when the trigger began run, oldest first. The second trigger
    // runs 64 new handlers plus these two, making 66, and the handlers under other names do not
    // run.
    EXPECT_EQ(fired, (std::vector<std::string>{"grower", "second"}));
    fired.clear();
    Trigger("OnGrow");
    EXPECT_EQ(fired.size(), 66u);
}

TEST_F(NetworkHandlersFixture, RemovalTakesTheCallersHandlersOrEveryHandlerForNativeCode)
{
    Add("OnRemoved", Noting("mine"), Resource(0));
    Add("OnRemoved", Noting("theirs"), Resource(1));
    // Removal fails when the name is unknown or has no handler from the caller. The name is
    // matched without regard to case, as "ONREMOVED" shows.
    EXPECT_FALSE(Remove("OnUnknown", Resource(0)));
    EXPECT_FALSE(Remove("OnRemoved", Resource(2)));
    EXPECT_TRUE(Remove("ONREMOVED", Resource(0)));
    Trigger("OnRemoved");
    EXPECT_EQ(fired, (std::vector<std::string>{"theirs"}));
    EXPECT_TRUE(Remove("OnRemoved", nullptr));
    EXPECT_EQ(handlers.GetHandlerCount(), 0u);
}

TEST_F(NetworkHandlersFixture, AStoppingResourceLosesItsHandlersEvenDuringATrigger)
{
    // The count of 2 covers "stopper" itself and "stopped", which is then skipped in the same
    // trigger, while resource 1's handler still runs.
    Add("OnStop", Noting("stopper", [&] { EXPECT_EQ(handlers.RemoveEverythingOf(Resource(0)), 2u); }), Resource(0));
    Add("OnStop", Noting("stopped"), Resource(0));
    Add("OnStop", Noting("survivor"), Resource(1));
    Trigger("OnStop");
    EXPECT_EQ(fired, (std::vector<std::string>{"stopper", "survivor"}));
    EXPECT_EQ(handlers.GetHandlerCount(), 1u);
    EXPECT_EQ(handlers.RemoveEverythingOf(nullptr), 0u) << "native handlers belong to no resource";
}

TEST_F(NetworkHandlersFixture, TheNativesRefuseArgumentsOfTheWrongType)
{
    const Strong<CArgumentArray> cases[] = {Args(5, Noting("f")), Args("OnX"), Args("OnX", "not a function")};
    // Each case must fail the native's type check, with an error containing "Expected", and add no
    // handler, as the count after the loop shows.
    for (const auto& arguments : cases) {
        tNativeCallResult result = Call("addNetworkHandler", arguments);
        EXPECT_FALSE(result.m_bResult);
        EXPECT_NE(result.m_error.find("Expected"), std::string::npos) << result.m_error;
    }
    EXPECT_FALSE(Call("removeNetworkHandler", Args(5)).m_bResult);
    EXPECT_EQ(handlers.GetHandlerCount(), 0u);
}
