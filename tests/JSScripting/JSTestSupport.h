#pragma once
// Shared by the JavaScript binding tests: a scripting core with the event and timer tables, the
// JavaScript engine and the shared test natives.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"
#include "Engine/ScriptTestNatives.h"

#include "Engine/Context.h"
#include "Engine/ObjectValue.h"
#include "Engine/Scripting.h"
#include "JSScripting/JSScriptEnvironment.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace JSTest {

using namespace Corvane3D;
using namespace NativeTest;
using namespace ScriptTest;

struct JSFixture : ::testing::Test, ScriptTestNatives {
    ArgumentTest::LogCapture log;
    CScripting scripting;
    CJSScripting* js = nullptr;
    EventHandlers::CEventHandlers events{&scripting};
    TimerHandlers::CTimerHandlers timers{&scripting};
    std::vector<CScriptEnvironmentPtr> environments;
    JSFixture()
    {
        auto engine = std::make_unique<CJSScripting>(&scripting);
        js = engine.get();
        scripting.AddVM(CJSScripting::GetId(), std::move(engine));
        RegisterScriptTestNatives(scripting);
        scripting.DefineAllClasses();
    }

    ~JSFixture() override
    {
        environments.clear();
        ClearScriptTestNatives();
    }

    CJSScriptEnvironment* NewEnvironment()
    {
        CScriptEnvironmentPtr environment = js->CreateEnvironment("test");
        if (!environment) {
            std::string lines;
            for (const auto& line : log.lines)
                lines += line.text + "\n";
            ADD_FAILURE() << "no environment:\n" << lines;
            return nullptr;
        }
        environments.push_back(std::move(environment));
        return static_cast<CJSScriptEnvironment*>(environments.back().get());
    }

    CJSScriptEnvironment* Env()
    {
        if (environments.empty())
            return NewEnvironment();
        return static_cast<CJSScriptEnvironment*>(environments.front().get());
    }

    bool Run(const std::string& code, const char* name = "test.js", CJSScriptEnvironment* environment = nullptr)
    {
        if (!environment)
            environment = Env();
        return environment && environment->DoText(code.data(), code.size(), name);
    }

    // The completion value of `code` as native code receives it; null when the script failed.
    Strong<CArgument> Eval(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        if (!environment)
            environment = Env();
        auto result = MakeStrong<CReturnValue>();
        if (!environment || !environment->DoText(code.data(), code.size(), "eval.js", result))
            return nullptr;
        return Strong<CArgument>(result->GetAt(0));
    }

    std::string EvalString(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        return StringOf(Eval(code, environment));
    }

    bool EvalBool(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        Strong<CArgument> value = Eval(code, environment);
        return value && value->IsBoolean() && value->ToBoolean();
    }

    // The function a script expression gives, as native code holds it.
    Strong<CFunction> FunctionOf(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        Strong<CArgument> value = Eval(code, environment);
        EXPECT_TRUE(value && value->IsFunction()) << code;
        return value && value->IsFunction() ? Strong<CFunction>(value->ToFunction()) : nullptr;
    }

    bool LogHas(int level, const std::string& text) const { return log.Contains(level, text); }

    size_t CountLog(int level, const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : log.lines)
            count += line.level == level && line.text.find(text) != std::string::npos;
        return count;
    }

    // Advances the timer table by `frames` frames of `frameTime` seconds.
    void Tick(int frames = 1, double frameTime = 0.1)
    {
        for (int i = 0; i < frames; ++i)
            timers.Update(frameTime);
    }
};

} // namespace JSTest
