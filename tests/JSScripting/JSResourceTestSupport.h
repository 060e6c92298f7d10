#pragma once
// Shared by the tests that run JavaScript resources through a real resource manager: a folder of
// resources mounted as the virtual root, the manager with its natives and the engine, and the log.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/TestFiles.h"

#include "Engine/FileSystem.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/ResourceMgr.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace JSTest {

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

    // A folder resource with one server script and any other files it needs.
    void WriteResource(const std::string& name, const std::string& script,
                       const std::map<std::string, std::string>& files = {})
    {
        TestFiles::WriteFile(root / ("resources/" + name + "/meta.xml"),
                             "<meta><script src=\"server.js\" type=\"server\" language=\"javascript\"/></meta>");
        TestFiles::WriteFile(root / ("resources/" + name + "/server.js"), script);
        for (const auto& [path, content] : files)
            TestFiles::WriteFile(root / ("resources/" + name + "/" + path), content);
    }

    CResource* Find(const char* name) const { return manager->FindResourceByName(name); }

    size_t LineIndex(const std::string& text) const
    {
        for (size_t i = 0; i < log.lines.size(); ++i)
            if (log.lines[i].text == text)
                return i;
        return size_t(-1);
    }

    // Every logged line, one per line, for failure messages.
    std::string Output() const
    {
        std::string text;
        for (const auto& line : log.lines)
            text += line.text + "\n";
        return text;
    }

    TestFiles::TempFolder root;
    ArgumentTest::LogCapture log;
    std::unique_ptr<CResourceMgr> manager;
};

} // namespace JSTest
