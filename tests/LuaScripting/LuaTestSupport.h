/*
 * Builds, for each test, a scripting core with one Lua VM, the shared test natives and event and
 * timer tables, plus helpers that run chunks and read their results and the captured log. Run and
 * Eval go through Env, which creates the first environment on first use; NewEnvironment adds
 * further ones, all held in environments until the fixture ends. Eval hands back a chunk's first
 * result, which EvalString and EvalBool narrow, and Tick drives the timer table so that waiting
 * script threads can resume.
 */
#pragma once
// Shared by the Lua binding tests: a scripting core with the event and timer tables, the Lua
// engine and the shared test natives.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"
#include "Engine/ScriptTestNatives.h"

#include "Engine/Context.h"
#include "Engine/Scripting.h"
#include "LuaScripting/LuaScriptEnvironment.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace LuaTest {

using namespace Corvane3D;
using namespace NativeTest;
using namespace ScriptTest;

struct LuaFixture : ::testing::Test, ScriptTestNatives {
    ArgumentTest::LogCapture log;
    CScripting scripting;
    CLuaScripting* lua = nullptr;
    // Declared after scripting, so their initialisers receive a core that is already constructed.
    EventHandlers::CEventHandlers events{&scripting};
    TimerHandlers::CTimerHandlers timers{&scripting};
    std::vector<CScriptEnvironmentPtr> environments;

    LuaFixture()
    {
        auto engine = std::make_unique<CLuaScripting>(&scripting);
        lua = engine.get();
        scripting.AddVM(CLuaScripting::GetId(), std::move(engine));
        RegisterScriptTestNatives(scripting);
        scripting.DefineAllClasses();
    }

    // Environments are released before the natives are cleared, and both happen before the members
    // and the ScriptTestNatives base are destroyed.
    ~LuaFixture() override
    {
        environments.clear();
        ClearScriptTestNatives();
    }

    // The returned pointer stays valid while environments owns the environment, since moving smart
    // pointers inside the vector leaves the objects in place; null, with a recorded test failure,
    // when the VM creates none.
    CLuaScriptEnvironment* NewEnvironment(CResource* resource = nullptr)
    {
        CScriptEnvironmentPtr environment = lua->CreateEnvironment("test");
        if (!environment) {
            ADD_FAILURE() << "no environment:\n" << LogText();
            return nullptr;
        }
        environment->m_pResource = resource;
        environments.push_back(std::move(environment));
        return static_cast<CLuaScriptEnvironment*>(environments.back().get());
    }

    CLuaScriptEnvironment* Env()
    {
        if (environments.empty())
            return NewEnvironment();
        return static_cast<CLuaScriptEnvironment*>(environments.front().get());
    }

    bool Run(const std::string& code, CLuaScriptEnvironment* environment = nullptr, const char* name = "test.lua")
    {
        if (!environment)
            environment = Env();
        return environment && environment->DoText(code.data(), code.size(), name);
    }

    // The first result of `code` (a chunk that returns something) as native code receives it; null
    // when the chunk failed.
    Strong<CArgument> Eval(const std::string& code, CLuaScriptEnvironment* environment = nullptr)
    {
        if (!environment)
            environment = Env();
        auto result = MakeStrong<CReturnValue>();
        if (!environment || !environment->DoText(code.data(), code.size(), "eval.lua", result))
            return nullptr;
        return Strong<CArgument>(result->GetAt(0));
    }

    std::string EvalString(const std::string& code, CLuaScriptEnvironment* environment = nullptr)
    {
        return StringOf(Eval(code, environment));
    }

    // A chunk that fails or returns anything but a boolean, such as 1, counts as false.
    bool EvalBool(const std::string& code, CLuaScriptEnvironment* environment = nullptr)
    {
        Strong<CArgument> value = Eval(code, environment);
        return value && value->IsBoolean() && value->ToBoolean();
    }

    bool LogHas(int level, const std::string& text) const { return log.Contains(level, text); }

    std::string LogText() const
    {
        std::string text;
        for (const auto& line : log.lines)
            text += line.text + "\n";
        return text;
    }

    // Advances the timer table by `frames` frames of `frameTime` seconds.
    void Tick(int frames = 1, double frameTime = 0.1)
    {
        // With the default frame time, Tick(3) advances the timers by 0.3 s in three separate
        // updates.
        for (int i = 0; i < frames; ++i)
            timers.Update(frameTime);
    }
};

} // namespace LuaTest
