// Entry point: builds the process context and the server, reads server.xml, opens the ports,
// runs the frame loop and tears everything down again in reverse.

#include "BuiltinArchive.h"
#include "CommandLine.h"
#include "ProcessControl.h"
#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/Assert.h"
#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "Engine/OS.h"
#include "Engine/TARArchive.h"
#include "JSScripting/JSScripting.h"

#include <curl/curl.h>
#include <enet/enet.h>
#include <openssl/crypto.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>

using namespace Corvane3D;

namespace {

// Adds three parts to the user agent in turn: the engine version, the system name and machine
// type, then the server version.
void BuildUserAgent(Context& context)
{
    char text[256];
    std::snprintf(text, sizeof text, "Corvane3D/%d.%d.%d", 1, 2, 0);
    context.AddUserAgent(text);
    utsname name{};
    // If uname fails, fixed words stand in for the system name and machine type.
    if (uname(&name) == 0)
        std::snprintf(text, sizeof text, " (%s %s)", name.sysname, name.machine);
    else
        std::snprintf(text, sizeof text, " (%s %s)", "Linux", "unknown");
    context.AddUserAgent(text);
    context.AddUserAgent("HaldenServer/1.7.3");
}

void MountFileSystem(Context& context)
{
    auto fileSystem = std::make_unique<CFileSystem>();
    const std::string executableDirectory = CFileSystem::GetExecutableDirectory();
    // An empty directory mounts nothing, but the file system is still installed.
    if (!executableDirectory.empty())
        fileSystem->Mount(std::make_unique<CMountedPath>(executableDirectory));
    context.SetFileSystem(std::move(fileSystem));
}

void MountBuiltinArchive(Context& context)
{
    const auto image = GetBuiltinArchive();
    auto archive = std::make_unique<CTARArchive>();
    // The archive is mounted only if its image reads in.
    if (archive->ReadImage(image.data(), image.size()))
        context.GetFileSystem()->Mount(std::move(archive));
}

int Run(int argc, char** argv)
{
    SetAssertionsEnabled(false);
    curl_global_init(CURL_GLOBAL_ALL);
    // atexit handlers run in reverse order, so the OpenSSL cleanup runs first, then ENet, then
    // curl.
    std::atexit(curl_global_cleanup);
    std::atexit(enet_deinitialize);
    std::atexit(OPENSSL_cleanup);

    auto context = std::make_unique<Context>();
    OS::Initialise();
    GGlobal.m_pContext = context.get();
    std::srand(unsigned(std::time(nullptr)));

    MountFileSystem(*context);
    BuildUserAgent(*context);
    // Must follow MountFileSystem, because it mounts into the file system that call installs.
    MountBuiltinArchive(*context);

    // The JavaScript engine lives for the whole process and outlasts the server object.
    CJSEngineLifetime javascript;
    if (!javascript.IsInitialised())
        context->LogError("The JavaScript engine could not be started; JavaScript resources will not run");

    // Only a start that succeeds and runs the main loop to its end sets status to 0.
    int status = 1;
    try {
        // The server, then the parts the entry point makes for it.
        auto server = std::make_unique<CRovaServer>();
        AddScriptEngines(*server);
        AttachGameManager(*server);
        const CCommandLine commandLine = CCommandLine::Parse(argc, argv);
        InstallInterruptHandler(&server->GetStopFlag());
        if (StartServer(*server, commandLine)) {
            server->MainLoop();
            StopServer(*server);
            status = 0;
        } else {
            // After a failed start the process waits for a key press, then exits with status 1.
            WaitForKeyPress();
        }
        // Removed before the server is destroyed, because the handler holds a pointer to the
        // server's stop flag.
        RemoveInterruptHandler();
        server.reset();
    } catch (const std::exception& error) {
        // A failure must never end as success: report it while the log still exists.
        RemoveInterruptHandler();
        context->LogCritical("Unhandled exception %s: %s", typeid(error).name(), error.what());
        status = 1;
    } catch (...) {
        RemoveInterruptHandler();
        context->LogCritical("Unhandled exception of unknown type");
        status = 1;
    }
    // The global pointer is cleared before the context it points to is freed.
    GGlobal.m_pContext = nullptr;
    context.reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Catches what escapes Run, such as a throw before Run's own try block. These are printed
        // to stderr because no log may exist yet, and end in status 1.
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Unhandled exception %s: %s\n", typeid(error).name(), error.what());
    } catch (...) {
        std::fprintf(stderr, "Unhandled exception of unknown type\n");
    }
    return 1;
}
