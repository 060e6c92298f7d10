// Console commands built into every server.

#include "BaseServer.h"

#include "Scripting/CommandHandlers.h"
#include "Scripting/ResourceCommands.h"

using namespace Corvane3D;

namespace {

// Answers lines that name no command, knowing which client is the server's console; clients
// other than the console get no answer.
class CServerUnhandledCommandHandler : public CUnhandledCommandHandler {
public:
    explicit CServerUnhandledCommandHandler(CBaseServer* server) : m_pServer(server) {}

protected:
    bool IsConsole(CNetMachine* client) const override { return m_pServer->IsConsoleClient(client); }

private:
    CBaseServer* m_pServer;
};

} // namespace

void CBaseServer::RegisterConsoleCommands()
{
    CCommandHandlers* commands = GetCommandHandlers();
    auto exit = MakeStrong<CNativeCommandHandler>([this](const char*, const char*, CNetMachine*, Logger*) {
        RequestStop();
    });
    commands->AddCommandHandler(exit, "quit");
    commands->AddCommandHandler(exit, "exit");
    commands->AddCommandHandler(
        MakeStrong<CNativeCommandHandler>([this](const char*, const char* arguments, CNetMachine* speaker, Logger*) {
            // Without a speaker (the start-up file, the remote console) there is nobody to chat as.
            if (speaker)
                UserChat(speaker, arguments ? arguments : "");
        }),
        "say");
    RegisterResourceCommands(m_pResourceMgr.get());
    commands->SetUnhandledHandler(MakeStrong<CServerUnhandledCommandHandler>(this));
    // Script handlers get the client that ran the command (the console's own for console lines):
    // a client is the object scripts know it as.
    commands->SetClientArgument([](CNetMachine* client) -> CBaseObject* { return client; });
}
