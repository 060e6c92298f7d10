/*
 * Tests single resources end to end through ResourceFixture. It covers reading meta.xml into
 * scripts, maps and client files, the messages for broken meta files, the client info record, and
 * file access limits for folder and archive resources. It also covers the start and stop life
 * cycle with its events, vetoes, clean-up registries, deferred self-stops, exceptions,
 * dependencies and exports. Scripts are fakes registered on the engine by name with engine->Script
 * and bound to files by their contents, so a file whose text is a script name runs that script on
 * start. Handle attaches a CRecordingFunction to an event, and Veto makes one that cancels the
 * event.
 */
#include "Scripting/ResourceTestSupport.h"

#include "Engine/CorvaneStream.h"
#include "Engine/Reflection.h"
#include "Scripting/ResourceCommands.h"

#include <unistd.h>

#include <stdexcept>

using namespace ResourceTest;

namespace {

struct ResourceTests : ResourceFixture {
    // Registers the console commands on the fixture's manager, so tests can run commands such as
    // selfstop from the console.
    ResourceTests() { RegisterResourceCommands(manager.get()); }

    // Loads one resource named "res" from a meta file; the answer of its refresh.
    bool LoadOne(const std::string& meta, const std::map<std::string, std::string>& files = {})
    {
        WriteResource("res", meta, files);
        manager->RefreshResources(false);
        // False when the meta file failed, since the resource is then dropped from the manager.
        return Find("res") != nullptr;
    }

    // Calls a method of an object (an event, a resource) as native code does.
    void Invoke(const CArgument* object, const char* method)
    {
        // Each lookup yields null when the one before it did, so a missing method is reported by
        // the assert with its name instead of crashing.
        CBaseObject* self = object ? object->ToObject() : nullptr;
        ReflectedClass* cls = self ? self->GetReflectedClass() : nullptr;
        ReflectedFunction* function = cls ? cls->GetFunction(method) : nullptr;
        ASSERT_NE(function, nullptr) << method;
        // Called with no arguments and no calling resource, with self as 'this'.
        CNativeCallHelper(manager->GetScripting()).Call(function, CArgumentArray(), self);
    }

    // A handler for a resource event that prevents the default action.
    Strong<CRecordingFunction> Veto()
    {
        // Argument 0 of a resource event is the event object, and preventDefault is called on it.
        return MakeStrong<CRecordingFunction>([this](const CArgumentArray& arguments, CReturnValue*) {
            Invoke(arguments.GetAt(0), "preventDefault");
            return true;
        });
    }

    void Handle(EventHandlers::CEventType* type, CFunction* function)
    {
        type->AddHandler(MakeStrong<EventHandlers::CScriptEventHandler>(function), nullptr);
    }
};

} // namespace

TEST_F(ResourceTests, MetaFileGivesTextsMapsBeforeScriptsAndClientFilesWithHashSizeAndChecksum)
{
    // The upper-case Meta tag and the mixed-case type and language values are all accepted.
    const std::string meta = R"(<Meta version="1.2" author="Ann" description="Racing">
        <download_priority_group>-3</download_priority_group>
        <script src="a.js" type="server" language="JavaScript"/>
        <map src="m.xml" type="server"/>
        <script src="c.lua" type="CLIENT" language="lua"/>
        <script src="p.py" type="server" language="python"/>
        <file src="Images/Logo.PNG" type="client"/>
        <file src="f0.txt" type="client" download="0"/>
        <file src="fno.txt" type="client" download="no" url="ignored"/>
        <file src="ffalse.txt" type="client" download="FALSE"/>
        </Meta>)";
    ASSERT_TRUE(LoadOne(meta, {{"a.js", "a"}, {"m.xml", "<map/>"}, {"c.lua", "c"}, {"p.py", "p"},
                               {"Images/Logo.PNG", "0123456789"}, {"f0.txt", ""}, {"fno.txt", ""},
                               {"ffalse.txt", ""}}));
    CResource* resource = Find("RES");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->GetVersion(), "1.2");
    EXPECT_EQ(resource->GetAuthor(), "Ann");
    EXPECT_EQ(resource->GetDescription(), "Racing");
    // Read from the element's text, so negative values are kept.
    EXPECT_EQ(resource->GetDownloadPriorityGroup(), -3);

    const auto& server = resource->GetServerScripts();
    // Three server scripts: the map comes first although the meta lists a.js before it, and p.py
    // is kept with SCRIPT_TYPE_OTHER.
    ASSERT_EQ(server.size(), 3u);
    EXPECT_EQ(server[0]->m_type, SCRIPT_TYPE_MAP);
    EXPECT_EQ(server[0]->m_name, "/resources/res/m.xml");
    EXPECT_EQ(server[1]->m_type, SCRIPT_TYPE_JAVASCRIPT);
    EXPECT_EQ(std::string(server[1]->m_contents.begin(), server[1]->m_contents.end()), "a");
    EXPECT_EQ(server[2]->m_type, SCRIPT_TYPE_OTHER);
    // c.lua is the only client script.
    ASSERT_EQ(resource->GetClientScripts().size(), 1u);
    EXPECT_EQ(resource->GetClientScripts()[0]->m_type, SCRIPT_TYPE_LUA);

    const auto& files = resource->GetClientFiles();
    // The four client files in meta order: the logo, f0, fno and ffalse.
    ASSERT_EQ(files.size(), 4u);
    // The hash name ignores letter case: Images/Logo.PNG is published as images/logo.png.
    EXPECT_EQ(files[0].m_hashName, "706FF17A872243DC0AA594A8368F0990148A14ACF751F2446FFBE44D187CEE87");
    // The size of "0123456789" in bytes.
    EXPECT_EQ(files[0].m_size, 10u);
    EXPECT_EQ(files[0].m_checksum, 2793719750u);
    EXPECT_TRUE(files[0].m_bDownload);
    // download="0" and download="FALSE" turn the download off; "no" does not.
    EXPECT_FALSE(files[1].m_bDownload);
    EXPECT_TRUE(files[2].m_bDownload) << "an unreadable value means true";
    EXPECT_FALSE(files[3].m_bDownload);

    // Published for the download server under the hash name.
    EXPECT_EQ(TestFiles::ReadFile(root / ("htdocs/resources/res/" + files[0].m_hashName)), "0123456789");
}

TEST_F(ResourceTests, BrokenMetaFilesFailWithTheirMessageAndTheResourceIsDropped)
{
    struct Case {
        const char* meta;
        int level;
        const char* message;
    };
    // The cases cover a missing attribute on each element, a type the element does not allow, a
    // file that is not there, and a dependency that is not found (only a warning). A meta that is
    // truncated or empty gets nothing but the general warning.
    const Case cases[] = {
        {"<meta><script type=\"server\" language=\"lua\"/></meta>", LOG_ERROR,
         "src attribute missing on script element in resource res!"},
        {"<meta><script src=\"a.js\" language=\"lua\"/></meta>", LOG_ERROR,
         "type attribute missing on script element in resource res!"},
        {"<meta><script src=\"a.js\" type=\"server\"/></meta>", LOG_ERROR,
         "language attribute missing on script element in resource res!"},
        {"<meta><script src=\"a.js\" type=\"both\" language=\"lua\"/></meta>", LOG_ERROR, "invalid type in resource res!"},
        {"<meta><script src=\"none.js\" type=\"server\" language=\"lua\"/></meta>", LOG_ERROR,
         "unable to load script none.js in resource res!"},
        {"<meta><map type=\"server\"/></meta>", LOG_ERROR, "src attribute missing on map element in resource res!"},
        {"<meta><map src=\"a.js\"/></meta>", LOG_ERROR, "type attribute missing on map element in resource res!"},
        {"<meta><map src=\"none.xml\" type=\"server\"/></meta>", LOG_ERROR, "unable to load map none.xml in resource res!"},
        {"<meta><file src=\"a.js\"/></meta>", LOG_ERROR, "src or type attribute missing on file element in resource res!"},
        {"<meta><file src=\"none.txt\" type=\"client\"/></meta>", LOG_ERROR, "unable to load file none.txt in resource res!"},
        {"<meta><file src=\"a.js\" type=\"server\"/></meta>", LOG_ERROR, "invalid type in resource res!"},
        {"<meta><dependency src=\"nowhere\"/></meta>", LOG_WARN, "Unable to find dependency nowhere for resource res!"},
        {"<meta><script src=", LOG_WARN, "Failed to load resource res!"},
        {"", LOG_WARN, "Failed to load resource res!"},
    };
    // Each case overwrites the meta of res; a.js is always present, so only the fault named in the
    // case can fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meta);
        log.lines.clear();
        EXPECT_FALSE(LoadOne(c.meta, {{"a.js", "a"}}));
        EXPECT_TRUE(Logged(c.level, c.message));
        EXPECT_TRUE(Logged(LOG_WARN, "Failed to load resource res!"));
    }
    // With meta.xml gone, the folder is still scanned, and the error names the missing meta file.
    std::remove((root / "resources/res/meta.xml").c_str());
    log.lines.clear();
    manager->RefreshResources(false);
    EXPECT_TRUE(Logged(LOG_ERROR, "unable to load meta.xml in resource res!"));
}

TEST_F(ResourceTests, ClientInfoRecordListsClientScriptsAndFilesInMetaOrder)
{
    ASSERT_TRUE(LoadOne(R"(<meta><script src="c.js" type="client" language="javascript"/>
                              <map src="m.xml" type="client"/><file src="f.txt" type="client"/></meta>)",
                        {{"c.js", "abc"}, {"m.xml", "<m/>"}, {"f.txt", "0123456789"}}));
    // The record is written into memory, then rewound and read back field by field.
    CUnlimitedStream stream;
    ASSERT_TRUE(Find("res")->WriteClientInfo(&stream));
    stream.Rewind();
    CBinaryReader reader(&stream);
    std::string text;
    // The layout is: resource name, script count, then per script a type byte, name, size and
    // bytes; then file count, and per file its name, 64-character hash name, size and checksum.
    uint32_t count = 0, size = 0, checksum = 0;
    uint8_t type = 0;
    ASSERT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text, "res");
    ASSERT_TRUE(reader.ReadUInt32(count));
    ASSERT_EQ(count, 2u);
    // The map's record comes before the script's, although the meta lists the script first.
    const std::pair<uint8_t, std::string> expected[] = {{4, "<m/>"}, {3, "abc"}};
    for (const auto& [expectedType, contents] : expected) {
        ASSERT_TRUE(reader.ReadUInt8(type) && reader.ReadString(text) && reader.ReadUInt32(size));
        EXPECT_EQ(type, expectedType);
        std::string bytes(size, '\0');
        ASSERT_TRUE(reader.Read(bytes.data(), size));
        EXPECT_EQ(bytes, contents);
    }
    ASSERT_TRUE(reader.ReadUInt32(count));
    ASSERT_EQ(count, 1u);
    ASSERT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text, "f.txt");
    ASSERT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text.size(), 64u);
    ASSERT_TRUE(reader.ReadUInt32(size) && reader.ReadUInt32(checksum));
    EXPECT_EQ(size, 10u);
    // The same checksum as the logo in the meta test, since both files hold the same ten bytes.
    EXPECT_EQ(checksum, 2793719750u);
    // Nothing follows the last file's checksum.
    EXPECT_EQ(stream.GetRemaining(), 0u);
}

TEST_F(ResourceTests, AFolderResourceReadsAndWritesOnlyInsideItsFolder)
{
    // server.xml lies at the server root and secret.txt in resources, both outside the res folder.
    TestFiles::WriteFile(root / "server.xml", "<server/>");
    TestFiles::WriteFile(root / "resources/secret.txt", "secret");
    ASSERT_TRUE(LoadOne("<meta/>", {{"data/in.txt", "inside"}}));
    // A link inside the folder that leads out of it.
    ASSERT_EQ(symlink("../../server.xml", (root / "resources/res/escape.xml").c_str()), 0);
    CResource* resource = Find("res");

    EXPECT_EQ(TestFiles::ReadAll(resource->OpenFile("data/in.txt", false)), "inside");
    // A leading slash means the server root, which can be read from.
    EXPECT_EQ(TestFiles::ReadAll(resource->OpenFile("/server.xml", false)), "<server/>");
    // Climbing out with ../ is refused.
    EXPECT_EQ(resource->OpenFile("../secret.txt", false), nullptr);
    // A server-root path opened for writing is refused.
    EXPECT_EQ(resource->OpenFile("/server.xml", true), nullptr);
    // A server-root path that climbs back through .. is refused even for reading.
    EXPECT_EQ(resource->OpenFile("/resources/../server.xml", false), nullptr);
    EXPECT_EQ(resource->OpenFile("escape.xml", false), nullptr) << "a link must not lead out of the folder";
    // CreateFile keeps the same limits as a writable OpenFile.
    EXPECT_EQ(resource->CreateFile("/server.xml"), nullptr);
    EXPECT_EQ(resource->CreateFile("../out.txt"), nullptr);

    // The saves folder does not exist yet and is created for the new file.
    Strong<Stream> created = resource->CreateFile("saves/new.txt");
    ASSERT_NE(created, nullptr);
    created->Write("x", 1);
    // Dropping the last reference closes the stream, so the byte is on disk before it is read
    // back.
    created = nullptr;
    EXPECT_EQ(TestFiles::ReadFile(root / "resources/res/saves/new.txt"), "x");
    // saves is a folder, so it is found only when the third flag is set.
    EXPECT_TRUE(resource->FileExists("saves", false, true));
    EXPECT_FALSE(resource->FileExists("saves", true, false));
    // A server-root file can be checked for reading.
    EXPECT_TRUE(resource->FileExists("/server.xml", true, false));
    // A path leading outside the folder is never reported as existing, whichever kinds are asked
    // for.
    EXPECT_FALSE(resource->FileExists("../secret.txt", true, true));
}

TEST_F(ResourceTests, AnArchiveResourceIsReadOnlyAndNeverWritesIntoTheServerFolder)
{
    TestFiles::WriteFile(root / "server.xml", "<server/>");
    // The folder is packed as packed.tar and loaded as an archive resource.
    WriteResource("packing", "<meta><file src=\"f.txt\" type=\"client\"/></meta>", {{"f.txt", "member"}});
    PackResource("packing", "packed");
    manager->RefreshResources(false);
    CResource* resource = Find("packed");
    ASSERT_NE(resource, nullptr);
    EXPECT_TRUE(resource->IsArchive());
    EXPECT_EQ(resource->GetClientFiles().size(), 1u);

    // Members are read from inside the archive.
    EXPECT_EQ(TestFiles::ReadAll(resource->OpenFile("f.txt", false)), "member");
    // Hazard: with no folder of its own, a relative writable path used to open the server's file.
    EXPECT_EQ(resource->OpenFile("server.xml", true), nullptr);
    resource->CloseArchive();
    EXPECT_EQ(resource->CreateFile("server.xml"), nullptr) << "refused before the archive is opened too";
    // Even a new relative name is refused, since an archive resource has no folder to create in.
    EXPECT_EQ(resource->CreateFile("new.txt"), nullptr);
    EXPECT_EQ(TestFiles::ReadFile(root / "server.xml"), "<server/>");
    // Nothing was created at the server root.
    EXPECT_FALSE(std::ifstream(root / "new.txt").good());
}

TEST_F(ResourceTests, StartRunsServerScriptsInOneEnvironmentPerLanguageThenRaisesOnResourceStart)
{
    // Two server scripts and one client script.
    WriteResource("res", ScriptsMeta({"one.js", "two.js"}, R"(<script src="c.js" type="client" language="javascript"/>)"),
                  {{"one.js", "one"}, {"two.js", "two"}, {"c.js", "client"}});
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    Strong<CResource> seen;
    // Argument 1 of OnResourceStart is the resource, which is already started and still starting
    // while the event runs.
    auto handler = MakeStrong<CRecordingFunction>([&](const CArgumentArray& arguments, CReturnValue*) {
        seen = static_cast<CResource*>(arguments.GetAt(1)->ToObject());
        EXPECT_TRUE(seen->IsStarted());
        EXPECT_TRUE(seen->IsStarting());
        return true;
    });
    manager->GetResourceStartEvent()->AddHandler(MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);

    ASSERT_TRUE(resource->Start());
    // Only the server scripts ran, in meta order; c.js is for clients.
    EXPECT_EQ(engine->m_ran, (std::vector<std::string>{"res:/resources/res/one.js", "res:/resources/res/two.js"}));
    // Both scripts are JavaScript, so they share one environment.
    ASSERT_EQ(engine->m_environments.size(), 1u);
    EXPECT_EQ(engine->m_environments[0]->m_pResource, resource);
    EXPECT_EQ(resource->GetEnvironment(SCRIPT_TYPE_JAVASCRIPT), engine->m_environments[0].get());
    EXPECT_EQ(seen.Get(), resource);
    // The starting flag is cleared once Start returns.
    EXPECT_FALSE(resource->IsStarting());
    EXPECT_TRUE(Logged(LOG_INFO, "START: Resource res started."));

    // A second start fails while the resource runs.
    EXPECT_FALSE(resource->Start());
    EXPECT_TRUE(Logged(LOG_WARN, "START: Resource res already running!"));
    ASSERT_TRUE(resource->Stop(false, false));
    // The stop destroys the environment and forgets it.
    EXPECT_TRUE(engine->m_environments[0]->m_bDestroyed);
    EXPECT_EQ(resource->GetEnvironment(SCRIPT_TYPE_JAVASCRIPT), nullptr);
    // A second stop fails while the resource is stopped.
    EXPECT_FALSE(resource->Stop(false, false));
    EXPECT_TRUE(Logged(LOG_WARN, "STOP: Resource res already stopped!"));
}

TEST_F(ResourceTests, AFailedStartRemovesWhatTheScriptsRegisteredAndIsNeverLeftRunning)
{
    // Every script registers a command, an event handler and a timer before the failure.
    engine->Script("register", [](CFakeEnvironment& env) {
        // The command, the handler and the timer must all be removed again when the start fails.
        env.Call("addCommandHandler", Args("leftover", env.Function(nullptr)));
        env.Call("addEventHandler", Args("OnProcess", env.Function(nullptr)));
        env.Call("setTimeout", Args(env.Function(nullptr), 1000));
        return true;
    });
    // Returning false makes the fake script fail.
    engine->Script("throws", [](CFakeEnvironment&) { return false; });

    struct Case {
        const char* name;
        std::string meta;
        const char* message;
        bool vetoStart;
    };
    // The failure comes from a failing script, a language with no registered engine, an unknown
    // language, or a start handler that vetoes; reg.js has run in every case before it.
    const Case cases[] = {
        {"failing script", ScriptsMeta({"reg.js", "bad.js"}), nullptr, false},
        {"no engine for the language",
         ScriptsMeta({"reg.js"}, R"(<script src="l.lua" type="server" language="lua"/>)"),
         "START: No lua engine is registered to run /resources/res/l.lua in resource res!", false},
        {"unknown language", ScriptsMeta({"reg.js"}, R"(<script src="p.py" type="server" language="python"/>)"),
         "START: Script /resources/res/p.py in resource res has a language no engine runs!", false},
        {"start vetoed by a handler", ScriptsMeta({"reg.js"}), nullptr, true},
    };
    // Hazard: the clean-up stop used to be vetoable, leaving a half-started resource running.
    auto vetoStop = Veto();
    // Attached for every case: the clean-up stop after a failed start has to ignore this veto.
    Handle(manager->GetResourceStopEvent(), vetoStop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        // A fresh veto is made per case and attached only where the case asks for it.
        auto vetoStart = Veto();
        if (c.vetoStart)
            Handle(manager->GetResourceStartEvent(), vetoStart);
        // Every file is written in each case; the meta decides which ones run.
        WriteResource("res", c.meta, {{"reg.js", "register"}, {"bad.js", "throws"}, {"l.lua", ""}, {"p.py", ""}});
        manager->RefreshResources(false);
        CResource* resource = Find("res");
        ASSERT_NE(resource, nullptr);
        EXPECT_FALSE(resource->Start());
        EXPECT_TRUE(Logged(LOG_ERROR, "START: Resource res failed to load!"));
        if (c.message) {
            EXPECT_TRUE(Logged(LOG_ERROR, c.message));
        }
        EXPECT_FALSE(resource->IsStarted());
        EXPECT_FALSE(resource->IsStarting());
        // Nothing the scripts registered is left: no environment, command, handler or timer.
        EXPECT_EQ(engine->LiveEnvironments(), 0u);
        EXPECT_FALSE(manager->GetCommandHandlers()->HasCommandHandler("leftover"));
        EXPECT_EQ(manager->GetEventHandlers()->GetEventType("OnProcess")->GetHandlerCount(), 0u);
        EXPECT_EQ(manager->GetTimers()->GetTimerCount(), 0u);
        // Removes the start handlers so that a veto does not carry over to the next case; the stop
        // veto stays.
        manager->GetResourceStartEvent()->RemoveHandlers(nullptr);
    }
}

TEST_F(ResourceTests, StopTakesAwayEverythingTheResourceRegisteredUnlessAHandlerVetoesAnUnforcedStop)
{
    engine->Script("register", [](CFakeEnvironment& env) {
        env.Call("addCommandHandler", Args("mine", env.Function(nullptr)));
        env.Call("addEventHandler", Args("OnProcess", env.Function(nullptr)));
        // An interval timer, which the stop has to remove as well.
        env.Call("setInterval", Args(env.Function(nullptr), 50));
        return true;
    });
    WriteResource("res", ScriptsMeta({"reg.js"}), {{"reg.js", "register"}});
    WriteResource("other", ScriptsMeta({"reg2.js"}), {{"reg2.js", "other"}});
    // Registered before the refresh, which is enough because scripts run only on start.
    engine->Script("other", [](CFakeEnvironment& env) {
        env.Call("addEventHandler", Args("OnProcess", env.Function(nullptr)));
        return true;
    });
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    ASSERT_TRUE(resource->Start());
    ASSERT_TRUE(Find("other")->Start());
    EXPECT_TRUE(manager->GetCommandHandlers()->HasCommandHandler("mine"));

    std::vector<bool> restartingFlags;
    bool veto = true;
    auto onStop = MakeStrong<CRecordingFunction>([&](const CArgumentArray& arguments, CReturnValue*) {
        // Argument 2 of the stop event is recorded: the calls Stop(false, false) and Stop(true,
        // true) record false and then true.
        restartingFlags.push_back(arguments.GetAt(2)->ToBoolean());
        if (veto)
            Invoke(arguments.GetAt(0), "preventDefault");
        return true;
    });
    Handle(manager->GetResourceStopEvent(), onStop);

    // The vetoed stop fails and leaves the resource running with its command.
    EXPECT_FALSE(resource->Stop(false, false));
    EXPECT_TRUE(Logged(LOG_ERROR, "STOP: Resource res failed to stop!"));
    EXPECT_TRUE(resource->IsStarted());
    EXPECT_TRUE(manager->GetCommandHandlers()->HasCommandHandler("mine"));

    EXPECT_TRUE(resource->Stop(true, true)) << "a forced stop ignores the veto";
    EXPECT_EQ(restartingFlags, (std::vector<bool>{false, true}));
    EXPECT_FALSE(resource->IsStarted());
    EXPECT_FALSE(manager->GetCommandHandlers()->HasCommandHandler("mine"));
    // The interval timer is gone too.
    EXPECT_EQ(manager->GetTimers()->GetTimerCount(), 0u);
    // other's OnProcess handler stays, so the count is 1.
    EXPECT_EQ(manager->GetEventHandlers()->GetEventType("OnProcess")->GetHandlerCount(), 1u) << "the other's stays";
    EXPECT_TRUE(Logged(LOG_INFO, "STOP: Resource res stopped."));
}

TEST_F(ResourceTests, EveryRegistryOfTheManagerIsEmptiedOfAStoppingResourceObjectsBeforeHandlers)
{
    // Notes each removal, and whether the resource's command was still there when it came.
    struct RecordingRegistry : IResourceRegistry {
        RecordingRegistry(std::string name, CCommandHandlers* commands, std::vector<std::string>* trace)
            : m_name(std::move(name)), m_pCommands(commands), m_pTrace(trace)
        {
        }
        size_t RemoveEverythingOf(CResource* resource) override
        {
            // Records whether the command of res was still registered when this registry's turn
            // came.
            const char* command = m_pCommands->HasCommandHandler("mine") ? " with its command" : " without";
            m_pTrace->push_back(m_name + ": " + resource->GetName() + command);
            return 1;
        }
        std::string m_name;
        CCommandHandlers* m_pCommands;
        std::vector<std::string>* m_pTrace;
    };
    std::vector<std::string> trace;
    CCommandHandlers* commands = manager->GetCommandHandlers();
    // handlers is registered at STAGE_HANDLERS, objects and removed at STAGE_OBJECTS; removed is
    // unregistered again, so it must never be called.
    RecordingRegistry handlers("handlers", commands, &trace);
    RecordingRegistry objects("objects", commands, &trace);
    RecordingRegistry removed("removed", commands, &trace);
    manager->AddRegistry(&handlers, IResourceRegistry::STAGE_HANDLERS);
    manager->AddRegistry(&removed, IResourceRegistry::STAGE_OBJECTS);
    manager->AddRegistry(&objects, IResourceRegistry::STAGE_OBJECTS);
    manager->RemoveRegistry(&removed);

    engine->Script("register", [](CFakeEnvironment& env) {
        env.Call("addCommandHandler", Args("mine", env.Function(nullptr)));
        return true;
    });
    WriteResource("res", ScriptsMeta({"reg.js"}), {{"reg.js", "register"}});
    WriteResource("other", "<meta/>");
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("res")->Start());
    ASSERT_TRUE(Find("other")->Start());
    // No registry is called while resources start.
    EXPECT_TRUE(trace.empty());

    ASSERT_TRUE(Find("res")->Stop(false, false));
    // The objects stage runs first, while the command still exists; by the handlers registry's
    // turn it is gone. Only res is named.
    EXPECT_EQ(trace, (std::vector<std::string>{"objects: res with its command", "handlers: res without"}));
    manager->RemoveRegistry(&handlers);
    manager->RemoveRegistry(&objects);
    // The registries are removed, so stopping other adds nothing to the trace.
    ASSERT_TRUE(Find("other")->Stop(false, false));
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(ResourceTests, AScriptThatStopsOrRestartsItsOwnResourceIsStoppedOnlyAfterItsCallReturns)
{
    // Hazard: the stop used to destroy the environment under the running handler (the fake
    // environment reports that as a failure).
    struct Case {
        const char* name;
        const char* method;
        bool startedAfter;
        size_t environments;
    };
    // A restart creates a second environment, so there are two.
    const Case cases[] = {
        {"stop from a command", "stop", false, 1},
        {"restart from a command", "restart", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so index 0 is this case's first environment.
        engine->m_environments.clear();
        bool stillStartedInside = false;
        engine->Script("self", [&](CFakeEnvironment& env) {
            env.Call("addCommandHandler", Args("selfstop", env.Function([&env, &c, &stillStartedInside](
                                                                            const CArgumentArray&, CReturnValue*) {
                         CResource* self = env.m_pResource;
                         tNativeCallResult result = env.CallMethod(self, c.method, Args());
                         // The call answers true although the stop itself waits.
                         EXPECT_TRUE(result.m_value && result.m_value->ToBoolean());
                         // Inside the call the resource still runs and its environment is alive.
                         stillStartedInside = self->IsStarted() && !env.m_bDestroyed;
                         return true;
                     })));
            return true;
        });
        WriteResource("res", ScriptsMeta({"self.js"}), {{"self.js", "self"}});
        manager->RefreshResources(false);
        CResource* resource = Find("res");
        ASSERT_TRUE(resource->Start());
        // Runs the command from the console, so the handler's call is the resource's own running
        // code.
        manager->GetCommandHandlers()->ConsoleCommandOnly("selfstop", nullptr, true);
        EXPECT_TRUE(stillStartedInside);
        EXPECT_EQ(resource->IsStarted(), c.startedAfter);
        EXPECT_EQ(engine->m_environments.size(), c.environments);
        // The first environment is destroyed in both cases.
        EXPECT_TRUE(engine->m_environments[0]->m_bDestroyed);
        // Stops res so the next case loads and starts it afresh.
        resource->Stop(false, true);
    }
}

TEST_F(ResourceTests, ACppExceptionThrownThroughAResourceCallStillEndsTheCallAndRunsTheStopItAskedFor)
{
    // An exception thrown through a call (the Lua build raises script errors as C++ exceptions)
    // must end the call like a return does: the stop it asked for runs as it unwinds.
    engine->Script("thrower", [](CFakeEnvironment& env) {
        env.Call("addCommandHandler", Args("boom", env.Function([&env](const CArgumentArray&, CReturnValue*) -> bool {
                     env.CallMethod(env.m_pResource, "stop", Args());
                     throw std::runtime_error("unwound");
                 })));
        return true;
    });
    WriteResource("res", ScriptsMeta({"t.js"}), {{"t.js", "thrower"}});
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    ASSERT_TRUE(resource->Start());
    CCommandHandlers* commands = manager->GetCommandHandlers();
    // The exception passes out through the command call unchanged.
    EXPECT_THROW(commands->ConsoleCommandOnly("boom", nullptr, true), std::runtime_error);
    EXPECT_FALSE(resource->IsRunningCode());
    // The command handlers are no longer iterating after the exception.
    EXPECT_FALSE(commands->IsIterating());
    EXPECT_FALSE(resource->IsStarted());
    EXPECT_TRUE(engine->m_environments[0]->m_bDestroyed);
    // The stop asked for inside the call ran while the exception unwound.
    EXPECT_TRUE(Logged(LOG_INFO, "STOP: Resource res stopped."));
    // The command was removed together with the resource.
    EXPECT_FALSE(commands->HasCommandHandler("boom"));
}

TEST_F(ResourceTests, ACppExceptionThrownOutOfAStartingScriptLeavesTheResourceStoppableAtOnce)
{
    // Hazard: the code depth and the starting flag were set and cleared by hand around the script,
    // so an exception thrown out of it left the resource "running code" and every later stop was
    // deferred for ever, its environment never destroyed.
    engine->Script("thrower", [](CFakeEnvironment&) -> bool { throw std::runtime_error("unwound"); });
    WriteResource("res", ScriptsMeta({"t.js"}), {{"t.js", "thrower"}});
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    // The script's exception leaves Start unchanged.
    EXPECT_THROW(resource->Start(), std::runtime_error);
    EXPECT_FALSE(resource->IsRunningCode());
    EXPECT_FALSE(resource->IsStarting());
    ASSERT_TRUE(resource->Stop(false, true));
    // The stop ran at once, with no action left pending.
    EXPECT_FALSE(resource->HasPendingAction());
    EXPECT_FALSE(resource->IsStarted());
    EXPECT_TRUE(engine->m_environments[0]->m_bDestroyed);
}

TEST_F(ResourceTests, AStopAskedForByTheStartingScriptWaitsForTheStartToFinish)
{
    engine->Script("quitter", [](CFakeEnvironment& env) {
        env.CallMethod(env.m_pResource, "stop", Args());
        return true;
    });
    // q.js asks for the stop, and next.js follows it in the same start.
    WriteResource("res", ScriptsMeta({"q.js", "next.js"}), {{"q.js", "quitter"}, {"next.js", "next"}});
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    // Start itself succeeds; the stop runs after it.
    EXPECT_TRUE(resource->Start());
    EXPECT_FALSE(resource->IsStarted());
    EXPECT_EQ(engine->m_ran.size(), 2u) << "every script ran before the stop";
    // Started is logged before stopped.
    EXPECT_LT(LineIndex("START: Resource res started."), LineIndex("STOP: Resource res stopped."));
}

TEST_F(ResourceTests, DependenciesStartFirstCyclesEndAndAVanishedDependencyFailsTheStart)
{
    // a and b depend on each other; c depends on b.
    WriteResource("a", "<meta><dependency src=\"b\"/></meta>");
    WriteResource("b", "<meta><dependency src=\"a\"/></meta>");
    WriteResource("c", "<meta><dependency src=\"b\"/></meta>");
    manager->RefreshResources(false);
    // Starting a starts b first, and the cycle ends instead of recursing.
    ASSERT_TRUE(Find("a")->Start());
    EXPECT_TRUE(Find("b")->IsStarted());
    EXPECT_LT(LineIndex("START: Resource b started."), LineIndex("START: Resource a started."));
    manager->ClearAllResources();

    // a loses its dependency, so only c still names b.
    WriteResource("a", "<meta/>");
    manager->RefreshResources(false);
    // Held as Strong so that c outlives its removal from the manager.
    Strong<CResource> dependant = Find("c");
    ASSERT_TRUE(dependant);
    std::filesystem::remove_all(root / "resources/b");
    std::filesystem::remove_all(root / "resources/c");
    manager->RefreshResources(false);
    EXPECT_EQ(Find("b"), nullptr);
    // Hazard: the dependency list used to keep a dangling pointer to the removed resource.
    ASSERT_EQ(dependant->GetDependencies().size(), 1u);
    // The entry for b is now null.
    EXPECT_EQ(dependant->GetDependencies()[0], nullptr);
    log.lines.clear();
    EXPECT_FALSE(dependant->Start());
    EXPECT_TRUE(Logged(LOG_ERROR, "START: Failed to start dependant resources for c!"));
    // The failed start leaves the starting flag cleared.
    EXPECT_FALSE(dependant->IsStarting());
}

TEST_F(ResourceTests, ExportsAreCalledInTheExporterAndFailWithAScriptErrorOnceItStopped)
{
    int calls = 0;
    engine->Script("exporter", [&calls](CFakeEnvironment& env) {
        // The export doubles its first argument.
        env.Call("exportFunction", Args("twice", env.Function([&calls](const CArgumentArray& arguments, CReturnValue* results) {
                     ++calls;
                     int32_t value = 0;
                     arguments.GetAt(0)->ToNumber(value);
                     results->AddNumber(value * 2);
                     return true;
                 })));
        return true;
    });
    WriteResource("lib", ScriptsMeta({"lib.js"}), {{"lib.js", "exporter"}});
    manager->RefreshResources(false);
    CResource* lib = Find("lib");
    ASSERT_TRUE(lib->Start());

    // The calls come from native code with no calling resource.
    CNativeCallHelper caller(manager->GetScripting(), nullptr);
    ReflectedClass* cls = manager->GetResourceClass();
    // An unknown export name gives undefined, not an error.
    tNativeCallResult missing = caller.Call(cls->GetFunction("getExport"), *Args("nothing"), lib);
    ASSERT_TRUE(missing.m_value);
    EXPECT_TRUE(missing.m_value->IsUndefined());
    tNativeCallResult exported = caller.Call(cls->GetFunction("getExport"), *Args("twice"), lib);
    ASSERT_TRUE(exported.m_value && exported.m_value->IsFunction());
    // Kept like a copy a caller holds, so it can still be called after lib stops.
    Strong<CFunction> twice = exported.m_value->ToFunction();

    // Scripts call a function value through the trampoline.
    ScriptFunction trampoline("", "", Reflection::FunctionTrampoline);
    // 21 goes in and 42 comes back.
    tNativeCallResult result = caller.Call(trampoline, twice.Get(), *Args(21));
    ASSERT_TRUE(result.m_bResult);
    int32_t value = 0;
    ASSERT_TRUE(result.m_value && result.m_value->ToNumber(value));
    EXPECT_EQ(value, 42);

    lib->Stop(false, false);
    // Hazard: the copy a caller kept used to call into the destroyed environment.
    result = caller.Call(trampoline, twice.Get(), *Args(1));
    EXPECT_FALSE(result.m_bResult);
    EXPECT_EQ(result.m_error, "Export twice of resource lib cannot be called: the resource is not running");
    // The exported body ran only once, for 21; the call after the stop never reached it.
    EXPECT_EQ(calls, 1);
    // The stop cleared lib's exports.
    EXPECT_TRUE(caller.Call(cls->GetFunction("getExport"), *Args("twice"), lib).m_value->IsUndefined());
}

TEST_F(ResourceTests, RestartOfAStoppedResourceDoesNotStartIt)
{
    ASSERT_TRUE(LoadOne("<meta/>"));
    // Restart of a stopped resource fails and leaves it stopped, although it logs that it is
    // restarting.
    EXPECT_FALSE(Find("res")->Restart());
    EXPECT_FALSE(Find("res")->IsStarted());
    EXPECT_TRUE(Logged(LOG_INFO, "RESTART: Restarting resource res..."));
}
