// JavaScript resources run by a real resource manager: how the engine's own calls into a
// resource's code (promise jobs) meet the resource's lifetime.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/TestFiles.h"

#include "Engine/FileSystem.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/ResourceMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Corvane3D;

struct JSResourceTest : ::testing::Test {
    JSResourceTest()
    {
        auto fileSystem = std::make_unique<CFileSystem>();
        fileSystem->Mount(std::make_unique<CMountedPath>(root.Path()));
        log.context.SetFileSystem(std::move(fileSystem));
        manager = std::make_unique<CResourceMgr>(&log.context);
        manager->RegisterFunctions(manager->GetScripting());
        manager->CreateResourceEventTypes();
        manager->SetServerSide(true);
        CScripting* scripting = manager->GetScripting();
        scripting->AddVM(CJSScripting::GetId(), std::make_unique<CJSScripting>(scripting));
        scripting->DefineAllClasses();
    }

    // A folder resource with one server script.
    void WriteResource(const std::string& name, const std::string& script)
    {
        TestFiles::WriteFile(root / ("resources/" + name + "/meta.xml"),
                             "<meta><script src=\"server.js\" type=\"server\" language=\"javascript\"/></meta>");
        TestFiles::WriteFile(root / ("resources/" + name + "/server.js"), script);
    }

    CResource* Find(const char* name) const { return manager->FindResourceByName(name); }

    size_t LineIndex(const std::string& text) const
    {
        for (size_t i = 0; i < log.lines.size(); ++i)
            if (log.lines[i].text == text)
                return i;
        return size_t(-1);
    }

    TestFiles::TempFolder root;
    ArgumentTest::LogCapture log;
    std::unique_ptr<CResourceMgr> manager;
};

TEST_F(JSResourceTest, APromiseJobThatStopsItsOwnResourceFinishesBeforeTheStopIsDone)
{
    // Hazard: jobs ran outside their resource's scope, so a job that stopped its resource tore its
    // environment down under itself and went on acting for a stopped resource.
    WriteResource("b", "exportFunction('later', async () => {\n"
                       "  await null;\n"
                       "  thisResource.stop();\n"
                       "  console.log('job after stop: started ' + thisResource.isStarted);\n"
                       "});\n");
    // The continuation runs when a's script ends, long after b's exported function returned.
    WriteResource("a", "findResourceByName('b').getExport('later')();\n");
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("b")->Start());
    ASSERT_TRUE(Find("a")->Start());
    EXPECT_FALSE(Find("b")->IsStarted());
    EXPECT_TRUE(Find("a")->IsStarted());
    const size_t job = LineIndex("job after stop: started true");
    ASSERT_NE(job, size_t(-1));
    EXPECT_LT(job, LineIndex("STOP: Resource b stopped."));
}

} // namespace
