#pragma once
// The one table of message handlers: each message id has one owned handler and the gate that its
// sender must pass. The table checks the gate; a handler only reads its body and acts.

#include "Network/NetPeer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Corvane3D {

class CBinaryReader;
class CNetMachine;
class INetSender;

// What a sender must be for its message to be handled. A peer goes through these in order: it
// connects without a client, is accepted (a client in a slot), passes the anticheat check, and
// joins by announcing that it is ready.
enum class eMessageGate : uint8_t {
    // A peer without a client that was not refused: the join request.
    PEER_WITHOUT_CLIENT,
    // An accepted client whose anticheat digests are still due: the digests and nothing else.
    AWAITING_ANTICHEAT,
    // An accepted client that passed the anticheat check, joined or not.
    ANTICHEAT_PASSED,
    // A client that passed the anticheat check and announced that it is ready.
    JOINED,
};

// Who sent a message, as far as its handler needs to know.
struct tNetMessage {
    NetPeer peer;
    // Null only under PEER_WITHOUT_CLIENT.
    CNetMachine* client;
    uint32_t id;
    // Where answers go.
    INetSender& sender;
};

class INetMessageHandler {
public:
    virtual ~INetMessageHandler() = default;
    // `body` reads exactly the message's bytes after its header and fails past them; it and its
    // bytes are valid only during the call.
    virtual void HandleMessage(const tNetMessage& message, CBinaryReader& body) = 0;
};

// A handler whose body is a C++ callable, for handlers that are one member function of the server.
class CNetMessageFunction final : public INetMessageHandler {
public:
    using Body = std::function<void(const tNetMessage& message, CBinaryReader& body)>;

    explicit CNetMessageFunction(Body body) : m_body(std::move(body)) {}

    void HandleMessage(const tNetMessage& message, CBinaryReader& body) override
    {
        if (m_body)
            m_body(message, body);
    }

private:
    Body m_body;
};

class CNetMessageTable {
public:
    // Replaces whatever the id had. A handler replaced or removed during its own call finishes
    // that call: the entry being run is held until it returns.
    void Register(uint32_t id, eMessageGate gate, std::unique_ptr<INetMessageHandler> handler);
    void Register(uint32_t id, eMessageGate gate, CNetMessageFunction::Body body);
    // False when the id had no handler.
    bool Remove(uint32_t id);
    std::optional<eMessageGate> GetGate(uint32_t id) const;
    // Every registered id, in ascending order.
    std::vector<uint32_t> GetIds() const;

    // Whether a sender in this state passes the gate; `refusedPeer` is a peer that the server
    // refused at connect or join and is waiting to see gone.
    static bool Passes(eMessageGate gate, const CNetMachine* client, bool refusedPeer);

    // Runs the id's handler when the sender passes its gate. False when the message was dropped:
    // no handler for the id, or a closed gate.
    bool Dispatch(const tNetMessage& message, bool refusedPeer, CBinaryReader& body);

private:
    struct tEntry {
        eMessageGate gate;
        std::shared_ptr<INetMessageHandler> handler;
    };

    std::unordered_map<uint32_t, tEntry> m_entries;
};

} // namespace Corvane3D
