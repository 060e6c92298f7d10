#pragma once
// The messages that tell clients which resources run: the list a client receives when it becomes
// ready (8), a resource that started (8 with one record) and one that stopped (9). Each record is
// the resource's client-info record.

#include "Network/Packet.h"
#include "Scripting/Resource.h"

#include <vector>

namespace Corvane3D::ResourceMessages {

// Whether clients have anything to fetch or run from the resource: client scripts, client maps or
// client files.
bool OffersClientContent(const CResource& resource);

// Message 8: Int32 count, then the record of every started resource in `resources` that offers
// client content, in that order. A record that cannot be written is left out whole.
bool WriteResourceList(Packet& packet, const std::vector<Strong<CResource>>& resources);
// Message 8 with the one record of a started resource.
bool WriteResourceStarted(Packet& packet, const CResource& resource);
// Message 9: UInt32 CRC-32 of the lower-cased name.
bool WriteResourceStopped(Packet& packet, const CResource& resource);

} // namespace Corvane3D::ResourceMessages
