// JavaScript resources run by a real resource manager: how the engine's own calls into a
// resource's code (promise jobs) meet the resource's lifetime.

#include "JSResourceTestSupport.h"

namespace {

using namespace JSTest;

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
