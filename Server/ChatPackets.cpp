// Chat and commands: what players type (messages 6 and 7), the chat the server sends (message 6),
// and the script functions that send it.

#include "BaseServer.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"
#include "Engine/TextStream.h"
#include "Multiplayer/MessageIds.h"
#include "Scripting/CommandHandlers.h"

#include <cstring>
#include <optional>
#include <string>

using namespace Corvane3D;

namespace {

// Longest chat text, command name and argument text a client may send, in bytes.
constexpr uint32_t MaxChatLength = 4096;

// A UInt32 byte count within [minimum, maximum], then that many bytes; the text ends at its first
// NUL byte. The count is checked before anything is allocated.
bool ReadCountedText(CBinaryReader& body, uint32_t minimum, uint32_t maximum, std::string& text)
{
    uint32_t length = 0;
    if (!body.ReadUInt32(length) || length < minimum || length > maximum || length > body.GetRemaining())
        return false;
    text.resize(length);
    if (length > 0 && !body.Read(text.data(), length))
        return false;
    text.resize(std::strlen(text.c_str()));
    return true;
}

void WriteChat(Packet& packet, std::string_view text, uint32_t colour)
{
    CBinaryWriter writer(&packet);
    writer.WriteUInt32(uint32_t(text.size()));
    writer.WriteUInt32(colour);
    writer.Write(text.data(), text.size());
}

} // namespace

void CBaseServer::RegisterChatMessageHandlers()
{
    m_messages.Register(MESSAGE_CHAT, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) { HandleChat(message.client, body); });
    m_messages.Register(MESSAGE_COMMAND, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            HandleCommand(message.client, body);
                        });
}

uint64_t CBaseServer::GetTimeMs()
{
    const uint64_t counter = m_pFrameTimer->GetCounter();
    const uint64_t frequency = m_pFrameTimer->GetCounterFrequency();
    if (frequency == 0)
        return 0;
    // Split, so that a large counter cannot overflow the product.
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

bool CBaseServer::AcceptChatRate(CNetMachine* client)
{
    const CChatThrottle::tVerdict verdict = m_chatThrottle.Take(client->GetIndex(), GetTimeMs());
    if (verdict.m_episodeStarted || verdict.m_episodeDropped > 0) {
        const std::string name = MakePrintableUTF8(client->GetName());
        if (verdict.m_episodeStarted)
            Say(LOG_WARN, "%s sends chat and commands faster than %d per second; the excess is dropped", name.c_str(),
                int(CChatThrottle::Limits.m_perSecond));
        else
            Say(LOG_INFO, "%s keeps to the chat rate again; %u chat messages and commands were dropped",
                name.c_str(), verdict.m_episodeDropped);
    }
    return verdict.m_allowed;
}

void CBaseServer::HandleChat(CNetMachine* client, CBinaryReader& body)
{
    std::string text;
    // A zero length, an over-long text and a text that begins with a NUL byte say nothing.
    if (!ReadCountedText(body, 1, MaxChatLength, text) || text.empty())
        return;
    if (!AcceptChatRate(client))
        return;
    UserChat(client, text.c_str());
}

void CBaseServer::UserChat(CNetMachine* speaker, const char* text)
{
    // "say" without words says nothing, as an empty chat message does.
    if (!speaker || !text || !*text)
        return;
    Strong<CNetMachine> held(speaker);
    const std::string printable = MakePrintableUTF8(text, std::strlen(text));

    CArgumentArray arguments;
    arguments.AddObject(speaker);
    arguments.AddString(printable.data(), printable.size());
    bool prevented = false;
    TriggerCancellableEvent("OnPlayerChat", arguments, prevented);
    if (prevented)
        return;

    const std::string line = MakePrintableUTF8(speaker->GetName()) + ": " + printable;
    Say(LOG_INFO, "%s", line.c_str());
    SendChat(nullptr, line, PlayerChatColour);
}

void CBaseServer::HandleCommand(CNetMachine* client, CBinaryReader& body)
{
    std::string name;
    std::string arguments;
    if (!ReadCountedText(body, 1, MaxChatLength, name) || !ReadCountedText(body, 0, MaxChatLength, arguments) ||
        name.empty())
        return;
    if (!AcceptChatRate(client))
        return;
    Strong<CNetMachine> held(client);
    const std::string printableName = MakePrintableUTF8(name);
    std::string printableArguments = MakePrintableUTF8(arguments);

    CArgumentArray eventArguments;
    eventArguments.AddObject(client);
    eventArguments.AddString(printableName.data(), printableName.size());
    eventArguments.AddString(printableArguments.data(), printableArguments.size());
    bool prevented = false;
    TriggerCancellableEvent("OnPlayerCommand", eventArguments, prevented);
    // Longer arguments are only ever seen by the event; a handler of the event may also have
    // disconnected the client, whose command then does not run.
    if (prevented || arguments.size() > CCommandHandlers::MaxArgumentLength || !IsInSlot(client))
        return;
    // Replacement characters may have made the text longer: never cut one in half.
    printableArguments.resize(
        CutUTF8(printableArguments.data(), printableArguments.size(), CCommandHandlers::MaxArgumentLength));
    // Nobody answers a client's command that no handler takes.
    GetCommandHandlers()->Trigger(printableName.c_str(), printableArguments.c_str(), client,
                                  client->IsAdministrator());
}

void CBaseServer::SendChat(CNetMachine* client, std::string_view text, uint32_t colour)
{
    if (client && client->IsConsole()) {
        Say(LOG_INFO, "%s", MakePrintableUTF8(text).c_str());
        return;
    }
    Packet packet(MESSAGE_CHAT);
    WriteChat(packet, text, colour);
    if (client)
        client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    else if (m_pManager)
        m_pManager->SendEveryonePacket(packet);
}

void CBaseServer::SendChatExcept(CNetMachine* client, std::string_view text, uint32_t colour)
{
    if (!m_pManager)
        return;
    Packet packet(MESSAGE_CHAT);
    WriteChat(packet, text, colour);
    m_pManager->SendPacketExcluding(packet, client);
}

namespace {

using Server = PrivateData<CBaseServer>;

void FunctionMessage(Server server, std::string_view text, std::optional<uint32_t> colour)
{
    server->SendChat(nullptr, text, colour.value_or(CBaseServer::DefaultMessageColour));
}

void FunctionMessageClient(Server server, std::string_view text, CNetMachine* client, std::optional<uint32_t> colour)
{
    server->SendChat(client, text, colour.value_or(CBaseServer::DefaultMessageColour));
}

void FunctionMessageAllExcept(Server server, std::string_view text, CNetMachine* client,
                              std::optional<uint32_t> colour)
{
    server->SendChatExcept(client, text, colour.value_or(CBaseServer::DefaultMessageColour));
}

} // namespace

void CBaseServer::RegisterChatFunctions(CScripting& scripting)
{
    ReflectedNamespace* global = scripting.GetGlobal();
    global->RegisterFunction("message", "s|i", BindNative<FunctionMessage>, this);
    global->RegisterFunction("messageClient", "sx|i", BindNative<FunctionMessageClient>, this);
    global->RegisterFunction("messageAllExcept", "sx|i", BindNative<FunctionMessageAllExcept>, this);
}
