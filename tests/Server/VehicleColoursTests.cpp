/*
 * Tests loading the vehicle colour table from text. Lines become per-model colour definitions in
 * file order, malformed lines are warned about with their line number, and looking up an unknown
 * model creates an empty list. Text reaches the loader through an in-memory stream, and warnings
 * are captured by installing the recorder's context as the global one.
 */
#include "VehicleColours.h"

#include "Engine/Context.h"
#include "Engine/ObjectValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

Strong<Stream> TextStream(const std::string& text)
{
    auto owner = MakeStrong<CObjectValue<std::string>>(text);
    return MakeStrong<CMemoryStream>(owner->Value().data(), owner->Value().size(), true, false, owner.Get());
}

// Records warnings logged through the context.
struct WarningRecorder : ILogListener {
    WarningRecorder()
    {
        context.SetConsole(nullptr);
        context.AddLogListener(this);
        GGlobal.m_pContext = &context;
    }
    ~WarningRecorder() override { GGlobal.m_pContext = nullptr; }
    void OnLogLine(int level, const char* text) override
    {
        if (level == LOG_WARN)
            warnings.emplace_back(text);
    }
    Context context;
    std::vector<std::string> warnings;
};

} // namespace

TEST(VehicleColours, TableLinesBecomeDefinitionsInOrder)
{
    WarningRecorder recorder;
    CVehicleColours colours;
    colours.Load(TextStream("# model 90\r\n90 4 1\n90 300 1 2 3\n\n91 7 8 9\n90 4\n  # indented comment\n"));
    const auto& model90 = colours.FindDefinitions(90);
    ASSERT_EQ(model90.size(), 2u);
    EXPECT_EQ(model90[0], (CVehicleColourDefinition{false, {4, 1, 0, 0}}));
    // 300 - 256 = 44.
    EXPECT_EQ(model90[1], (CVehicleColourDefinition{false, {44, 1, 2, 3}})) << "colours keep their low 8 bits";
    EXPECT_EQ(colours.FindDefinitions(91).size(), 1u);
    EXPECT_EQ(recorder.warnings, (std::vector<std::string>{"vehiclecolours.conf[6] - bad syntax '90 4'",
                                                            "vehiclecolours.conf[7] - bad syntax '  # indented comment'"}));
}

TEST(VehicleColours, ALineTooLongForTheBufferEndsTheTable)
{
    WarningRecorder recorder;
    CVehicleColours colours;
    // The 200-digit line stops the load, so model 91 after it is never read.
    colours.Load(TextStream("90 1 2\n" + std::string(200, '9') + "\n91 1 2\n"));
    EXPECT_EQ(colours.FindDefinitions(90).size(), 1u);
    EXPECT_TRUE(colours.FindDefinitions(91).empty());
}

TEST(VehicleColours, FindDefinitionsCreatesOneListPerModel)
{
    CVehicleColours colours;
    auto& first = colours.FindDefinitions(400);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&colours.FindDefinitions(400), &first);
}
