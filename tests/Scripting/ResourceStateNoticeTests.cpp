// Which starts and stops the manager is told of, so that it can tell the clients.

#include "Scripting/ResourceTestSupport.h"

#include "Scripting/ResourceCommands.h"

using namespace ResourceTest;

namespace {

class CNoticeRecordingMgr : public CResourceMgr {
public:
    using CResourceMgr::CResourceMgr;
    void RefreshResourceState(CResource* resource) override
    {
        notices.push_back((resource->IsStarted() ? "+" : "-") + resource->GetName());
    }
    std::vector<std::string> notices;
};

struct ResourceStateNoticeTests : ResourceFixture {
    ResourceStateNoticeTests()
    {
        // The fixture's manager, made again as one that records what it is told.
        manager->GetEventHandlers()->RemoveHandlers(nullptr);
        manager.reset();
        auto recording = std::make_unique<CNoticeRecordingMgr>(&log.context);
        recorder = recording.get();
        manager = std::move(recording);
        manager->RegisterFunctions(manager->GetScripting());
        manager->GetEventHandlers()->CreateServerEventTypes();
        manager->CreateResourceEventTypes();
        manager->SetServerSide(true);
        auto fake = std::make_unique<CFakeEngine>(manager->GetScripting());
        engine = fake.get();
        manager->GetScripting()->AddVM(CScriptingVM::GetEngineId("SpiderMonkey"), std::move(fake));
        RegisterResourceCommands(manager.get());
    }

    CNoticeRecordingMgr* recorder = nullptr;
};

} // namespace

TEST_F(ResourceStateNoticeTests, EveryStartAndStopIsToldHoweverItCameAbout)
{
    WriteResource("base", "<meta/>");
    WriteResource("race", "<meta><dependency src=\"base\"/></meta>");
    WriteResource("extra", "<meta/>");
    WriteResource("broken", R"(<meta><script src="bad.py" type="server" language="python"/></meta>)",
                  {{"bad.py", ""}});
    manager->RefreshResources(false);

    struct Step {
        const char* what;
        std::function<void()> action;
        std::vector<std::string> notices;
    };
    const Step steps[] = {
        // A dependency started on the way is announced before the resource that needs it.
        {"console start", [&] { Command("start race"); }, {"+base", "+race"}},
        {"console restart", [&] { Command("restart race"); }, {"-race", "+race"}},
        {"console stop", [&] { Command("stop race"); }, {"-race"}},
        {"start from code", [&] { Find("extra")->Start(); }, {"+extra"}},
        {"stop from code", [&] { Find("extra")->Stop(false, false); }, {"-extra"}},
        // Hazard: clients kept running the client scripts of resources stopped by stopall.
        {"stopall", [&] { Command("stopall"); }, {"-base"}},
        // Never started as far as anyone outside knows: nothing to tell.
        {"failed start", [&] { Command("start broken"); }, {}},
        {"stop of a stopped resource", [&] { Command("stop race"); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        recorder->notices.clear();
        step.action();
        EXPECT_EQ(recorder->notices, step.notices);
    }
}

TEST_F(ResourceStateNoticeTests, AStopThatWaitsForTheResourcesOwnCodeIsToldWhenItIsDone)
{
    engine->Script("self-stopper", [](CFakeEnvironment& env) {
        env.CallMethod(env.m_pResource, "stop", Args());
        return true;
    });
    WriteResource("loner", ScriptsMeta({"run.js"}), {{"run.js", "self-stopper"}});
    manager->RefreshResources(false);
    CResource* loner = Find("loner");
    ASSERT_NE(loner, nullptr);
    // The script stops its own resource while it starts: announced, then stopped.
    loner->Start();
    EXPECT_FALSE(loner->IsStarted());
    EXPECT_EQ(recorder->notices, (std::vector<std::string>{"+loner", "-loner"}));
}
