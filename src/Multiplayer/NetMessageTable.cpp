/*
 * Maps message ids to an admission gate and a handler, and routes incoming messages through them.
 * Register stores an entry, or drops it when given no handler. Dispatch looks the id up, checks
 * the gate against the sending client and the refused-peer flag, and only then calls the handler.
 */
#include "Multiplayer/NetMessageTable.h"

#include "Multiplayer/NetMachine.h"

#include <algorithm>

namespace Corvane3D {

void CNetMessageTable::Register(uint32_t id, eMessageGate gate, std::unique_ptr<INetMessageHandler> handler)
{
    // An empty handler acts as a removal, so the table never holds a null handler.
    if (!handler) {
        Remove(id);
        return;
    }
    // Stored as shared so Dispatch can keep its own reference while the handler runs.
    m_entries[id] = tEntry{gate, std::shared_ptr<INetMessageHandler>(std::move(handler))};
}

void CNetMessageTable::Register(uint32_t id, eMessageGate gate, CNetMessageFunction::Body body)
{
    Register(id, gate, std::make_unique<CNetMessageFunction>(std::move(body)));
}

bool CNetMessageTable::Remove(uint32_t id)
{
    return m_entries.erase(id) > 0;
}

std::optional<eMessageGate> CNetMessageTable::GetGate(uint32_t id) const
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second.gate;
}

std::vector<uint32_t> CNetMessageTable::GetIds() const
{
    std::vector<uint32_t> ids;
    ids.reserve(m_entries.size());
    for (const auto& [id, entry] : m_entries)
        ids.push_back(id);
    // Sorted so callers get ascending ids whatever order the map yields.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// For example, JOINED with a verified client that has not joined gives false. A gate value outside
// the four cases also gives false.
bool CNetMessageTable::Passes(eMessageGate gate, const CNetMachine* client, bool refusedPeer)
{
    switch (gate) {
    case eMessageGate::PEER_WITHOUT_CLIENT:
        return !client && !refusedPeer;
    case eMessageGate::AWAITING_ANTICHEAT:
        return client && !client->IsAnticheatVerified();
    case eMessageGate::ANTICHEAT_PASSED:
        return client && client->IsAnticheatVerified();
    case eMessageGate::JOINED:
        return client && client->IsAnticheatVerified() && client->IsJoined();
    }
    return false;
}

bool CNetMessageTable::Dispatch(const tNetMessage& message, bool refusedPeer, CBinaryReader& body)
{
    const auto found = m_entries.find(message.id);
    if (found == m_entries.end() || !Passes(found->second.gate, message.client, refusedPeer))
        return false;
    // Held for the call: the handler may replace or remove its own entry.
    const std::shared_ptr<INetMessageHandler> handler = found->second.handler;
    handler->HandleMessage(message, body);
    return true;
}

} // namespace Corvane3D
