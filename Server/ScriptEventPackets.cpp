// What clients send to scripts besides chat: named network events with script values (message
// 10), which reach the network handlers, and key events (message 27), which reach the key binds.

#include "BaseServer.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Engine/TextStream.h"
#include "Multiplayer/MessageIds.h"
#include "Scripting/KeyBinds.h"
#include "Scripting/NetworkHandlers.h"

#include <cstring>
#include <string>

using namespace Corvane3D;

namespace {

// An event name shown in a log line: at most this many bytes of it, so that a client cannot
// write lines of any length.
constexpr size_t MaxLoggedNameLength = 128;

std::string LoggedName(const std::string& name)
{
    return MakePrintableUTF8(name.data(), CutUTF8(name.data(), name.size(), MaxLoggedNameLength));
}

} // namespace

void CBaseServer::RegisterScriptEventMessageHandlers()
{
    m_messages.Register(MESSAGE_NETWORK_EVENT, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            HandleNetworkEvent(message.client, body);
                        });
    m_messages.Register(MESSAGE_KEY_EVENT, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            HandleKeyEvent(message.client, body);
                        });
}

void CBaseServer::HandleNetworkEvent(CNetMachine* client, CBinaryReader& body)
{
    std::string name;
    if (!body.ReadString(name))
        return;
    // Names are texts: they end at a NUL byte, as every name scripts register does.
    name.resize(std::strlen(name.c_str()));

    // Element values resolve through the element manager.
    CArgumentArray arguments;
    arguments.SetObjectContext(m_pManager.get());
    if (!arguments.ReadPayload(body, 0)) {
        // The values read before the fault are no event: nobody is called with half of them.
        Say(LOG_WARN, "Failed to read network arguments for network event %s.", LoggedName(name).c_str());
        return;
    }
    if (!GetNetworkHandlers()->Trigger(client, name.c_str(), arguments))
        Say(LOG_WARN, "Network event %s not bound serverside", LoggedName(name).c_str());
}

void CBaseServer::HandleKeyEvent(CNetMachine* client, CBinaryReader& body)
{
    uint8_t flags = 0;
    int32_t scanCode = 0;
    int32_t keyCode = 0;
    uint16_t modifiers = 0;
    int32_t repeat = 0;
    if (!body.ReadUInt8(flags) || !body.ReadInt32(scanCode) || !body.ReadInt32(keyCode) ||
        !body.ReadUInt16(modifiers) || !body.ReadInt32(repeat))
        return;
    GetKeyBinds()->ProcessKeyEvent(client, scanCode, keyCode, modifiers, repeat, (flags & 1) != 0);
}
