#pragma once
// Entities: game elements with an orientation and position (one 4x4 matrix), a model and an
// interior. Physicals, peds, players, objects and buildings build on them.

#include "Engine/Mathematics/Matrix.h"
#include "Multiplayer/NetObject.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Corvane3D {
class CBinaryReader;
class CBinaryWriter;
} // namespace Corvane3D

class CRovaServerManager;

// The game whose ped records carry the entity block instead of the weapon fields and the ped
// block, and whose player records have no player state.
inline constexpr int GAME_ID_WITH_ENTITY_BLOCK = 5;

// Game-specific bytes the server stores and relays without reading them. The stored length may
// exceed the room (a client said so); the block then holds nothing and is written as empty.
struct tRelayBlock {
    static constexpr uint16_t Capacity = 1024;

    uint16_t length = 0;
    std::array<uint8_t, Capacity> bytes{};

    bool HoldsBytes() const { return length >= 1 && length <= Capacity; }
    bool operator==(const tRelayBlock& other) const;

    // UInt16 length, then that many bytes when it is 1 to Capacity; a longer length is kept
    // and no bytes are read.
    bool Read(Corvane3D::CBinaryReader& reader);
    // Length 0 and no bytes unless the block holds bytes.
    bool Write(Corvane3D::CBinaryWriter& writer) const;
};

class CServerEntity : public Corvane3D::CNetObject {
public:
    // Starts with the identity matrix, model -1 and interior 0, streamed by distance with the
    // server's stream distances of this moment; the manager must outlive the element.
    explicit CServerEntity(CRovaServerManager* manager);

    CRovaServerManager* GetGameManager() const;

    // Create record: the common head, then Int32 model, UInt8 interior, UInt8 local-entity kind.
    // Reading stores the class fields only when all of them were there.
    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;
    // Sync record: the matrix, 16 Singles from m11.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;

    // The fourth row; nothing is sent (a player overrides this).
    bool SetPosition(const Corvane3D::CVector3D& position) override;
    bool GetPosition(Corvane3D::CVector3D& position) const override;
    // The rotation rows become X(x) * Y(y) * Z(z); the position stays.
    bool SetRotation(const Corvane3D::CVector3D& rotation) override;
    // The three angles of the rotation rows, through a unit quaternion, in single precision:
    // x and z within (-pi, pi], y within [-pi/2, pi/2].
    bool GetRotation(Corvane3D::CVector3D& rotation) const override;

    // The matrix becomes the rotation about z by `heading` (radians); the position stays.
    virtual void SetHeading(float heading);
    // atan2(m12, m11) for an entity; a ped answers its own heading field.
    virtual float GetHeading() const;
    // Stores the model and tells the clients that have the element (message 105).
    virtual void SetModelIndex(int32_t model);

    int32_t GetModelIndex() const { return m_modelIndex; }
    // Stores the model without telling anyone (a player's spawn).
    void SetModelIndexField(int32_t model) { m_modelIndex = model; }
    uint8_t GetInterior() const { return m_interior; }
    // Stores the interior and tells the clients that have the element (message 150).
    void SetInterior(uint8_t interior);
    void SetInteriorField(uint8_t interior) { m_interior = interior; }

    const Corvane3D::CMatrix4x4& GetMatrix() const { return m_matrix; }
    // Nothing is sent: clients learn the matrix from create and sync records.
    void SetMatrix(const Corvane3D::CMatrix4x4& matrix) { m_matrix = matrix; }

    int32_t GetPedSyncReference() const { return m_pedSyncReference; }
    const Corvane3D::CVector3D& GetPedSyncVector() const { return m_pedSyncVector; }
    uint8_t GetLocalEntityKind() const { return m_localEntityKind; }
    void SetLocalEntityKind(uint8_t kind) { m_localEntityKind = kind; }
    int32_t GetLocalId() const { return m_localId; }
    void SetLocalId(int32_t id) { m_localId = id; }
    const tRelayBlock& GetEntityBlock() const { return m_entityBlock; }

    // Single-precision angles of a rotation matrix (see GetRotation).
    static Corvane3D::CVector3D AnglesOf(const Corvane3D::CMatrix4x4& matrix);

protected:
    // The game the server hosts, which decides the shape of ped and player records.
    int GetGameId() const;
    // Message `id` with the element's id and then what `fields` writes, to every client that has
    // the element; nothing while it is not registered.
    void SendChange(uint32_t id, const std::function<void(Corvane3D::CBinaryWriter&)>& fields);

    static bool ReadMatrix(Corvane3D::CBinaryReader& reader, Corvane3D::CMatrix4x4& matrix);
    static bool WriteMatrix(Corvane3D::CBinaryWriter& writer, const Corvane3D::CMatrix4x4& matrix);
    // The entity's create fields, read after the common head (which CNetObject stores as it
    // reads) and stored by the caller once its own fields were read too.
    struct tEntityCreate {
        int32_t model = -1;
        uint8_t interior = 0;
        uint8_t localEntityKind = 0;
    };
    bool ReadEntityCreateFields(Corvane3D::CBinaryReader& reader, tEntityCreate& fields);
    void ApplyEntityCreateFields(const tEntityCreate& fields);

    // The ped record's fields that live on the entity.
    void SetPedSyncFields(int32_t reference, const Corvane3D::CVector3D& vector)
    {
        m_pedSyncReference = reference;
        m_pedSyncVector = vector;
    }
    tRelayBlock& GetEntityBlockForUpdate() { return m_entityBlock; }

private:
    Corvane3D::CMatrix4x4 m_matrix = Corvane3D::CMatrix4x4::Identity();
    int32_t m_modelIndex = -1;
    uint8_t m_interior = 0;
    int32_t m_pedSyncReference = -1;
    Corvane3D::CVector3D m_pedSyncVector;
    uint8_t m_localEntityKind = 0;
    int32_t m_localId = -1;
    tRelayBlock m_entityBlock;
};
