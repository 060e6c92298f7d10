/*
 * Tests the resource manager as a whole through ResourceFixture. It covers discovery of resource
 * folders, groups and archives, and what a refresh forgets, keeps and rereads. It also covers the
 * console commands that RegisterResourceCommands adds, the script functions on resources and files
 * with their argument checks, a stop deferred until the resource's own code returns, the built-in
 * defines, and the documents dumpdoc writes. Each test writes resources under root, loads them
 * with RefreshResources, then checks the result through Find, the sorted Names, log lines via
 * Logged and LineIndex, and what the fake engine ran or recorded.
 */
#include "Scripting/ResourceTestSupport.h"

#include "Engine/CorvaneHBF.h"
#include "Scripting/ResourceCommands.h"

#include <algorithm>

using namespace ResourceTest;

namespace {

// The fixture's manager gets the console commands here, so every test can drive start, stop,
// restart, stopall, refresh and dumpdoc through Command.
struct ManagerTests : ResourceFixture {
    ManagerTests() { RegisterResourceCommands(manager.get()); }

    // Names are sorted so that the checks do not depend on the order GetResources gives. std::sort
    // compares bytes, so an upper-case name such as Packed comes before the lower-case ones.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const Strong<CResource>& resource : manager->GetResources())
            names.push_back(resource->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(ManagerTests, DiscoveryFindsFoldersNestedGroupsAndArchivesAndSkipsHiddenEntries)
{
    WriteResource("plain", "<meta/>");
    // Bracketed folders are groups that discovery descends into at any depth: deep lies two groups
    // down and is named by its own folder alone.
    WriteResource("[core]/[admin]/deep", "<meta/>");
    WriteResource("[maps]/race", "<meta/>");
    // An entry whose name starts with a dot is hidden and is not loaded.
    WriteResource(".git", "<meta/>");
    // notgroup] lacks the opening bracket, so it is not a group but a resource named exactly as
    // its folder.
    WriteResource("notgroup]", "<meta/>");
    WriteResource("packing", "<meta/>");
    // The folder packing is packed as Packed.tar; the expected names hold Packed and no packing,
    // so only the archive is loaded from it.
    PackResource("packing", "Packed");
    // A loose file in resources is neither a folder nor an archive and is skipped.
    TestFiles::WriteFile(root / "resources/readme.txt", "not a resource");
    ASSERT_TRUE(manager->RefreshResources(true));

    // Five names: plain, deep, race, notgroup] and Packed. Neither .git, readme.txt nor the
    // packing folder is loaded.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Packed", "deep", "notgroup]", "plain", "race"}));
    // Lookup ignores letter case, so both spellings give the same object.
    EXPECT_EQ(Find("RACE"), Find("race"));
    // The directory path runs from the server root and keeps the group folders on the way.
    EXPECT_EQ(Find("race")->GetDirectoryPath(), "/resources/[maps]/race");
    EXPECT_EQ(Find("deep")->GetDirectoryPath(), "/resources/[core]/[admin]/deep");
    // An archive resource has only an archive path; its directory path stays empty.
    EXPECT_EQ(Find("packed")->GetArchivePath(), "/resources/Packed.tar");
    EXPECT_TRUE(Find("packed")->GetDirectoryPath().empty());
    EXPECT_TRUE(Logged(LOG_INFO, "Found new resource plain"));
    // The cache count matches the five names above.
    EXPECT_TRUE(Logged(LOG_INFO, "5 resources in the resource cache"));
    // The fake engine's m_collections count rose above zero during the refresh.
    EXPECT_GT(engine->m_collections, 0);
}

TEST_F(ManagerTests, RefreshForgetsResourcesThatVanishedStoppingThemFirst)
{
    WriteResource("gone", "<meta/>");
    WriteResource("kept", "<meta/>");
    manager->RefreshResources(false);
    Strong<CResource> gone = Find("gone");
    // Started first, so the refresh that finds its folder gone has to stop it before dropping it.
    ASSERT_TRUE(gone->Start());
    std::filesystem::remove_all(root / "resources/gone");
    // Cleared so that LineIndex and Logged see only the lines of the next refresh.
    log.lines.clear();
    manager->RefreshResources(true);

    EXPECT_EQ(Find("gone"), nullptr);
    EXPECT_FALSE(gone->IsStarted());
    // The removal is logged before the stop message, so the stop happens as part of the removal.
    EXPECT_LT(LineIndex("Removing resource gone"), LineIndex("STOP: Resource gone stopped."));
    // Only kept is left, so the count is 1.
    EXPECT_TRUE(Logged(LOG_INFO, "1 resources in the resource cache"));

    // It comes back at the next refresh that finds it again.
    WriteResource("gone", "<meta/>");
    manager->RefreshResources(false);
    ASSERT_NE(Find("gone"), nullptr);
    // A fresh object is made. gone still holds the old one alive, so the two addresses cannot
    // match through reuse of freed memory.
    EXPECT_NE(Find("gone"), gone.Get());
}

// Hazard: reading the meta file again cleared a running resource's exports under its callers.
TEST_F(ManagerTests, RefreshReadsOnlyTheMetaFilesOfResourcesThatAreNotRunning)
{
    // The exporter script exports a function named answer, which GetExport finds while lib runs.
    engine->Script("exporter", [](CFakeEnvironment& env) {
        env.Call("exportFunction",
                 Args("answer", env.Function([](const CArgumentArray&, CReturnValue*) { return true; })));
        return true;
    });
    WriteResource("lib", ScriptsMeta({"lib.js"}), {{"lib.js", "exporter"}});
    // b.js is on disk but not listed, so only a.js counts for idle at first.
    WriteResource("idle", ScriptsMeta({"a.js"}), {{"a.js", "a"}, {"b.js", "b"}});
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("lib")->Start());
    ASSERT_NE(Find("lib")->GetExport("answer"), nullptr);

    // lib's meta gains more.js while lib is running.
    WriteResource("lib", ScriptsMeta({"lib.js", "more.js"}), {{"more.js", "more"}});
    WriteResource("idle", ScriptsMeta({"a.js", "b.js"}));
    manager->RefreshResources(false);
    // The running resource keeps its export and the one script it started with, because its meta
    // file is not read again.
    EXPECT_NE(Find("lib")->GetExport("answer"), nullptr);
    EXPECT_EQ(Find("lib")->GetServerScripts().size(), 1u);
    // idle was not running, so its new meta counts at once: two scripts.
    EXPECT_EQ(Find("idle")->GetServerScripts().size(), 2u);

    // The new meta file counts from the next start on.
    ASSERT_TRUE(Find("lib")->Stop(false, false));
    // lib is stopped now, so this refresh reads its meta and picks up more.js.
    manager->RefreshResources(false);
    EXPECT_EQ(Find("lib")->GetServerScripts().size(), 2u);
}

TEST_F(ManagerTests, ConsoleCommandsAnswerWithTheirMessages)
{
    WriteResource("race", "<meta/>");
    WriteResource("[x]/other", "<meta/>");
    // broken's script element has no type attribute, so its meta fails and it is never loaded; the
    // refresh at the end reports that again.
    WriteResource("broken", "<meta><dependency src=\"race\"/><script src=\"x.js\"/></meta>", {{"x.js", ""}});
    manager->RefreshResources(false);
    // Each step holds a console line, the level and text of its single answer, and whether race
    // runs afterwards.
    struct Step {
        const char* line;
        int level;
        const char* answer;
        bool raceRunning;
    };
    // The steps run in order on shared state. Stopping or restarting race fails while it is
    // stopped. start RACE finds it regardless of case but answers with the stored name, and a
    // second start fails while it runs. stopall stops race and other (2), then finds none (0).
    const Step steps[] = {
        {"start", LOG_ERROR, "No resource specified!", false},
        {"stop", LOG_ERROR, "No resource specified!", false},
        {"restart", LOG_ERROR, "No resource specified!", false},
        {"start nowhere", LOG_ERROR, "Unable to find the resource nowhere!", false},
        {"stop nowhere", LOG_ERROR, "Unable to find the resource nowhere!", false},
        {"stop race", LOG_ERROR, "Failed to stop resource race", false},
        {"restart race", LOG_ERROR, "Failed to restart resource race", false},
        {"start RACE", LOG_INFO, "Started resource race", true},
        {"start race", LOG_ERROR, "Failed to start resource race", true},
        {"restart race", LOG_INFO, "Restarted resource race", true},
        {"stop race", LOG_INFO, "Stopped resource race", false},
        {"start race", LOG_INFO, "Started resource race", true},
        {"start other", LOG_INFO, "Started resource other", true},
        {"stopall", LOG_INFO, "Stopped 2 resources", false},
        {"stopall", LOG_INFO, "Stopped 0 resources", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        RecordingLogger answers = Command(step.line);
        // Each command answers with exactly one line.
        ASSERT_EQ(answers.lines.size(), 1u);
        EXPECT_EQ(answers.lines[0].level, step.level);
        EXPECT_EQ(answers.lines[0].text, step.answer);
        EXPECT_EQ(Find("race")->IsStarted(), step.raceRunning);
    }
    log.lines.clear();
    Command("refresh");
    EXPECT_TRUE(Logged(LOG_INFO, "Scanning resources..."));
    EXPECT_TRUE(Logged(LOG_WARN, "Failed to load resource broken!"));
    // race and other remain and broken fails again, so the count is 2.
    EXPECT_TRUE(Logged(LOG_INFO, "2 resources in the resource cache"));
}

TEST_F(ManagerTests, AConsoleStartRereadsTheMetaFileOfAFolderResource)
{
    // b.js exists, but the meta lists only a.js.
    WriteResource("res", ScriptsMeta({"a.js"}), {{"a.js", "a"}, {"b.js", "b"}});
    manager->RefreshResources(false);
    // The meta is rewritten with no refresh after it, so only the start itself can see b.js.
    WriteResource("res", ScriptsMeta({"a.js", "b.js"}));
    Command("start res");
    // Each m_ran entry is the resource name and the script path, in run order; b.js running shows
    // the meta was read again by the console start.
    EXPECT_EQ(engine->m_ran, (std::vector<std::string>{"res:/resources/res/a.js", "res:/resources/res/b.js"}));
    EXPECT_FALSE(Find("res")->GetReloadMeta()) << "the flag is set for the call only";
}

TEST_F(ManagerTests, ScriptFunctionsReachResourcesTheirFilesAndTheirProperties)
{
    // The probe script runs inside Start, so its results are kept by label and checked once Start
    // has returned.
    std::map<std::string, Strong<CArgument>> seen;
    engine->Script("probe", [&seen](CFakeEnvironment& env) {
        CScripting* scripting = env.m_pEngine->m_pScripting;
        // Calls made through this helper run with the probe resource as the caller.
        CNativeCallHelper helper(scripting, env.m_pResource);
        // The global "platform" is the core's namespace, which reads as the platform's name.
        seen["platform"] = helper.Call(scripting->GetGlobal()->GetNamespace("platform")->GetFunction("toString"), *Args())
                               .m_value;
        seen["thisResource"] = helper.Get(scripting->GetGlobal()->GetProperty("thisResource")).m_value;
        // The script-side lookup ignores letter case too.
        seen["find"] = env.Call("findResourceByName", Args("PROBE")).m_value;
        seen["missing"] = env.Call("findResourceByName", Args("nope")).m_value;
        seen["all"] = env.Call("getResources", Args()).m_value;
        // The text is saved into the resource folder under out/, which did not exist before; the
        // escaped bytes must read back unchanged.
        seen["saved"] = env.Call("saveTextFile", Args("out/note.txt", "h\xC3\xA9llo")).m_value;
        seen["loaded"] = env.Call("loadTextFile", Args("out/note.txt")).m_value;
        // A file that does not exist reads as null.
        seen["absent"] = env.Call("loadTextFile", Args("none.txt")).m_value;
        // A path that climbs out of the resource folder is refused with null.
        seen["refused"] = env.Call("saveTextFile", Args("../escape.txt", "x")).m_value;
        // out now exists as a folder: it is found when only the third flag is set, and not found
        // when only the second is set.
        seen["exists"] = env.Call("fileExists", Args("out", false, true)).m_value;
        seen["notFile"] = env.Call("fileExists", Args("out", true, false)).m_value;
        seen["open"] = env.Call("openFile", Args("meta.xml")).m_value;
        // A path from the server root opened for writing is refused.
        seen["openOut"] = env.Call("openFile", Args("/server.xml", true)).m_value;
        seen["author"] = env.Get(env.m_pResource, "author").m_value;
        // True because the probe runs while its resource is still starting.
        seen["isStarting"] = env.Get(env.m_pResource, "isStarting").m_value;
        return true;
    });
    WriteResource("probe", "<meta author=\"Ann\"><script src=\"p.js\" type=\"server\" language=\"javascript\"/></meta>",
                  {{"p.js", "probe"}});
    WriteResource("other", "<meta/>");
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("probe")->Start());

    EXPECT_EQ(StringOf(seen["platform"]), "Linux");
    EXPECT_EQ(seen["thisResource"]->ToObject(), Find("probe"));
    EXPECT_EQ(seen["find"]->ToObject(), Find("probe"));
    EXPECT_TRUE(seen["missing"]->IsNull());
    ASSERT_TRUE(seen["all"]->IsArray());
    // Both loaded resources, probe and other.
    EXPECT_EQ(static_cast<CArgumentArray*>(seen["all"].Get())->GetArrayCount(), 2u);
    EXPECT_TRUE(seen["saved"]->ToBoolean());
    EXPECT_EQ(StringOf(seen["loaded"]), "h\xC3\xA9llo");
    EXPECT_TRUE(seen["absent"]->IsNull());
    EXPECT_TRUE(seen["refused"]->IsNull());
    EXPECT_TRUE(seen["exists"]->ToBoolean());
    EXPECT_FALSE(seen["notFile"]->ToBoolean());
    EXPECT_TRUE(seen["open"]->IsObject());
    EXPECT_TRUE(seen["openOut"]->IsNull());
    EXPECT_EQ(StringOf(seen["author"]), "Ann");
    EXPECT_TRUE(seen["isStarting"]->ToBoolean());
}

TEST_F(ManagerTests, ResourceFunctionsRefuseWrongArgumentsWithTheTextOfTheFirstBadOne)
{
    WriteResource("res", "<meta/>");
    manager->RefreshResources(false);
    CResource* resource = Find("res");
    CScripting* scripting = manager->GetScripting();
    // An object whose reflected class is the event class, so a Resource method called on it fails
    // the type check of 'this'.
    auto stranger = MakeStrong<CBaseObject>();
    stranger->SetReflectedClass(manager->GetEventHandlers()->GetEventClass());
    auto function = MakeStrong<CLambdaFunction>(nullptr);
    // Each case holds a function, its arguments, the calling resource, the object passed as
    // 'this', and the expected error.
    struct Case {
        const char* name;
        ReflectedFunction* function;
        Strong<CArgumentArray> arguments;
        CResource* caller;
        CBaseObject* self;
        const char* error;
    };
    ReflectedNamespace* global = scripting->GetGlobal();
    ReflectedClass* resourceClass = manager->GetResourceClass();
    // Each error names the first argument that fails. Args("f", "g") passes a good string as
    // argument 1, so the fault is reported at argument 2. exportFunction with a good function but
    // no caller fails on the missing caller instead.
    const Case cases[] = {
        {"find by a number", global->GetFunction("findResourceByName"), Args(1), resource, nullptr,
         "Expected string for argument 1"},
        {"export without a function", global->GetFunction("exportFunction"), Args("f", "g"), resource, nullptr,
         "Expected Function for argument 2"},
        {"export without a calling resource", global->GetFunction("exportFunction"), Args("f", function), nullptr,
         nullptr, "exportFunction needs a calling resource"},
        {"open with a text mode", global->GetFunction("openFile"), Args("a", "w"), resource, nullptr,
         "Expected boolean for argument 2"},
        {"exists with a numeric kind", global->GetFunction("fileExists"), Args("a", true, 1), resource, nullptr,
         "Expected boolean for argument 3"},
        {"save without text", global->GetFunction("saveTextFile"), Args("a"), resource, nullptr,
         "Expected string for argument 2"},
        {"export of no resource", resourceClass->GetFunction("getExport"), Args("f"), resource, nullptr,
         "'this' is null"},
        {"export of another class", resourceClass->GetFunction("getExport"), Args("f"), resource, stranger,
         "Resource expected for 'this'"},
        {"export by a number", resourceClass->GetFunction("getExport"), Args(2), resource, resource,
         "Expected string for argument 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.function, nullptr);
        // A helper is made per case because the calling resource differs; self is passed as
        // 'this'.
        const tNativeCallResult result = CNativeCallHelper(scripting, c.caller).Call(c.function, *c.arguments, c.self);
        EXPECT_FALSE(result.m_bResult);
        EXPECT_TRUE(result.KeptContract());
        EXPECT_EQ(result.m_error, c.error);
    }
}

TEST_F(ManagerTests, AScriptStoppingItsResourceThroughTheConsoleCommandIsDeferredToo)
{
    engine->Script("self", [](CFakeEnvironment& env) {
        // The handler stops its own resource through the console while that resource's code is
        // running.
        env.Call("addEventHandler", Args("OnProcess", env.Function([&env](const CArgumentArray&, CReturnValue*) {
                     env.Call("consoleCommand", Args("/stop self"));
                     // The environment must still exist inside the handler, because the stop waits
                     // until the call returns.
                     EXPECT_FALSE(env.m_bDestroyed);
                     return true;
                 })));
        return true;
    });
    WriteResource("self", ScriptsMeta({"s.js"}), {{"s.js", "self"}});
    manager->RefreshResources(false);
    CResource* resource = Find("self");
    resource->SetPrivileged(true);
    ASSERT_TRUE(resource->Start());
    // Triggering OnProcess runs the handler, with 0.1 as the event's argument.
    manager->GetEventHandlers()->GetEventType("OnProcess")->Trigger(*Args(0.1));
    // Once Trigger returns, the deferred stop has run and the environment is destroyed.
    EXPECT_FALSE(resource->IsStarted());
    EXPECT_TRUE(engine->m_environments[0]->m_bDestroyed);
}

TEST_F(ManagerTests, BuiltInDefinesCoverKeysStreamsLogTypesAndColours)
{
    const auto& defines = manager->GetDefineHandlers()->GetDefines();
    // A linear search by name that returns null when the define is missing, so ASSERT_NE reports
    // it instead of the test crashing.
    auto find = [&](const std::string& name) -> const CDefineHandlers::IntDefine* {
        for (const auto& define : defines)
            if (define.m_name == name)
                return &define;
        return nullptr;
    };
    struct Case {
        const char* name;
        int64_t value;
        bool isUnsigned;
    };
    // The colours are unsigned values with the top bit set; the other groups are signed.
    const Case cases[] = {
        {"KEYSTATE_BOTH", 2, false},
        {"SDL_SCANCODE_AUDIOFASTFORWARD", 286, false},
        {"SDL_NUM_SCANCODES", 512, false},
        {"SDLK_SLEEP", 1073742106, false},
        {"KMOD_GUI", 3072, false},
        {"SEEK_END", 2, false},
        {"LOGTYPE_CRITICAL", 6, false},
        {"COLOUR_WHITE", 0xFFFFFFFF, true},
        {"COLOUR_ORANGE", 0xFFFF7F00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CDefineHandlers::IntDefine* define = find(c.name);
        ASSERT_NE(define, nullptr);
        EXPECT_EQ(define->m_bUnsigned, c.isUnsigned);
        // The getter is chosen by the expected kind, so a colour is read unsigned and widened to
        // int64_t without turning negative.
        EXPECT_EQ(c.isUnsigned ? int64_t(define->GetUnsigned()) : int64_t(define->GetSigned()), c.value);
    }
    // The list starts with the key states and ends with the colours.
    EXPECT_EQ(defines.front().m_name, "KEYSTATE_UP");
    EXPECT_EQ(defines.back().m_name, "COLOUR_ORANGE");
    // The scripting object and the manager share one define handler object.
    EXPECT_EQ(manager->GetScripting()->GetDefineHandlers(), manager->GetDefineHandlers());
}

TEST_F(ManagerTests, DumpDocWritesTheFourDocumentsIntoTheServerFolder)
{
    RecordingLogger answers = Command("dumpdoc");
    EXPECT_TRUE(answers.Has(LOG_INFO, "Documentation dumped"));
    // Parses a file under root/Documentation, or yields null when it cannot be opened.
    auto load = [&](const char* name) {
        Strong<CStandardStream> file = CStandardStream::Open((root / ("Documentation/" + std::string(name))).c_str(), "rb");
        return file ? CElementChunk::Load(file) : nullptr;
    };
    auto defines = load("Defines.xml");
    ASSERT_TRUE(defines);
    EXPECT_STREQ(defines->GetName().c_str(), "Defines");
    // The last define written is COLOUR_ORANGE, the same last entry as in the define list.
    CElementChunk* colour = defines->FindElements("Define").back();
    EXPECT_STREQ(colour->Attribute("Name"), "COLOUR_ORANGE");
    // The unsigned value is written in decimal: 0xFFFF7F00 is 4294934272.
    EXPECT_STREQ(colour->Attribute("Value"), "4294934272");

    auto events = load("EventTypes.xml");
    ASSERT_TRUE(events);
    bool found = false;
    for (CElementChunk* type : events->FindElements("EventType")) {
        if (std::string(type->Attribute("Name")) != "OnResourceStop")
            continue;
        found = true;
        EXPECT_STREQ(type->Attribute("Arguments"), "2");
        EXPECT_STREQ(type->Attribute("CanPreventDefault"), "true");
        // The Hash attribute is HashName of the event name, written in decimal.
        EXPECT_EQ(std::string(type->Attribute("Hash")), std::to_string(EventHandlers::CEventHandlers::HashName("OnResourceStop")));
    }
    EXPECT_TRUE(found);

    auto commands = load("Commands.xml");
    ASSERT_TRUE(commands);
    // One element for each console command.
    EXPECT_EQ(commands->FindElements("Command").size(), 6u);

    auto documentation = load("Documentation.xml");
    ASSERT_TRUE(documentation);
    // The first Namespace element is the global one, and it holds the classes.
    CElementChunk* global = documentation->FindElement("Namespace");
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(global->Attribute("Name"), "global");
    CElementChunk* resourceClass = nullptr;
    for (CElementChunk* cls : global->FindElements("Class"))
        if (std::string(cls->Attribute("Name")) == "Resource")
            resourceClass = cls;
    ASSERT_NE(resourceClass, nullptr);
    CElementChunk* getExport = nullptr;
    for (CElementChunk* function : resourceClass->FindElements("Function"))
        if (std::string(function->Attribute("Name")) == "getExport")
            getExport = function;
    ASSERT_NE(getExport, nullptr);
    EXPECT_STREQ(getExport->Attribute("Mask"), "ts");
    // getExport requires one argument, the export name.
    EXPECT_STREQ(getExport->Attribute("RequiredArguments"), "1");
    // Subclasses are written inside their parent class.
    bool nested = false;
    for (CElementChunk* cls : global->FindElements("Class"))
        if (std::string(cls->Attribute("Name")) == "Event")
            nested = cls->FindElement("Class") != nullptr;
    EXPECT_TRUE(nested);
}
