/*
 * Writes the resource payloads of server messages: a counted list of the started resources that
 * offer client scripts or files, one resource's client info for a start, and a CRC32 hash of its
 * name for a stop. Each list record is built in a scratch stream and copied into the packet only
 * if it was serialised successfully.
 */
#include "Multiplayer/ResourceMessages.h"

#include "Engine/CRC32Hash.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

namespace Corvane3D::ResourceMessages {

bool OffersClientContent(const CResource& resource)
{
    return !resource.GetClientScripts().empty() || !resource.GetClientFiles().empty();
}

bool WriteResourceList(Packet& packet, const std::vector<Strong<CResource>>& resources)
{
    CBinaryWriter writer(&packet);
    // The count is written as 0 here and patched after the loop, and the final seek puts the
    // position back after the records.
    const uint64_t countAt = packet.Tell();
    if (!writer.WriteInt32(0))
        return false;
    int32_t count = 0;
    CUnlimitedStream record;
    for (const Strong<CResource>& resource : resources) {
        if (!resource || !resource->IsStarted() || !OffersClientContent(*resource))
            continue;
        record.Truncate();
        if (!resource->WriteClientInfo(&record) || record.WriteTo(packet, 0, record.GetSize()) != record.GetSize())
            continue;
        ++count;
    }
    const uint64_t end = packet.Tell();
    return packet.Seek(int64_t(countAt), SEEK_ORIGIN_BEGIN) && writer.WriteInt32(count) &&
           packet.Seek(int64_t(end), SEEK_ORIGIN_BEGIN);
}

bool WriteResourceStarted(Packet& packet, const CResource& resource)
{
    return CBinaryWriter(&packet).WriteUInt32(1) && resource.WriteClientInfo(&packet);
}

bool WriteResourceStopped(Packet& packet, const CResource& resource)
{
    return CBinaryWriter(&packet).WriteUInt32(CRC32Hash::HashString(resource.GetName().c_str(), true));
}

} // namespace Corvane3D::ResourceMessages
