#pragma once
// Adoption of the entities that clients spawn on their own: with "synclocalentities" on, a client
// describes a vehicle (message 111) or a ped (message 116) that its game made, and the server
// builds a networked element from it, registers it, answers with its id (message 112) and makes
// that client its syncer. Everyone else then gets it through ordinary streaming and sync.

#include <cstdint>

namespace Corvane3D {
class CBinaryReader;
class CNetMachine;
struct tNetMessage;
} // namespace Corvane3D

class CRovaServerManager;
class CServerEntity;

class CPeer2PeerSystem {
public:
    // The manager must outlive the system (it is a member of it).
    explicit CPeer2PeerSystem(CRovaServerManager& manager);

    // Offered every message whose sender passed the gate; acts on messages 111 and 116 from a
    // client while "synclocalentities" is on and leaves everything else alone.
    void ProcessPacket(const Corvane3D::tNetMessage& message, Corvane3D::CBinaryReader& body);

private:
    // Reads the request and answers it: the new element's id, or -1 when nothing was adopted. A
    // request too short to hold its local id and tag cannot be answered and is dropped.
    void Adopt(Corvane3D::CNetMachine* client, int32_t type, Corvane3D::CBinaryReader& body);
    // Reads the records into the element and registers it; false (with nothing changed outside
    // the element) when the records are malformed, a vehicle is refused, or registration fails.
    bool BuildAndRegister(CServerEntity& element, int32_t type, Corvane3D::CBinaryReader& body);
    static void SendResult(Corvane3D::CNetMachine* client, int32_t type, int32_t localId, uint64_t tag, int32_t id);

    CRovaServerManager& m_manager;
};
