// CRovaServerManager::LoadMap: vehicles and pickups from the root of a resource's map.

#include "RovaServerManager.h"

#include "Elements/Entity.h"
#include "Elements/Pickup.h"

#include "Engine/CorvaneHBF.h"
#include "Scripting/Resource.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <strings.h>

using namespace Corvane3D;

namespace {

// The first of the attributes that is present, as a decimal real; 0 when none is.
double RealAttribute(const CElementChunk& element, const char* name, const char* fallback)
{
    // The name is tried first and the fallback only when the name is absent. A present but
    // non-numeric value gives 0 from strtod, and "12.5m" gives 12.5.
    const char* text = element.Attribute(name);
    if (!text)
        text = element.Attribute(fallback);
    return text ? std::strtod(text, nullptr) : 0.0;
}

// Any missing coordinate becomes 0, so a child with no position attributes lands at the origin.
CVector3D MapPosition(const CElementChunk& element)
{
    return CVector3D(float(RealAttribute(element, "posX", "x")), float(RealAttribute(element, "posY", "y")),
                     float(RealAttribute(element, "posZ", "z")));
}

} // namespace

bool CRovaServerManager::LoadMap(CElementChunk* map, CResource* resource)
{
    // A map that is null loads nothing and still counts as success.
    if (!map)
        return true;
    for (size_t index = 0; index < map->GetChildCount(); ++index) {
        // Children that are not element chunks are skipped.
        const auto* child = dynamic_cast<const CElementChunk*>(map->GetChild(index));
        if (!child)
            continue;
        const char* name = child->GetName().c_str();
        const CVector3D position = MapPosition(*child);
        const char* model = child->Attribute("model");
        // The match ignores case, so "Vehicle" is loaded too. Children with other names are
        // ignored.
        if (strcasecmp(name, "vehicle") == 0) {
            Strong<CNetObject> element = Create(ELEMENT_VEHICLE);
            auto* vehicle = dynamic_cast<CServerEntity*>(element.Get());
            // If the created element is not an entity, this child is skipped without failing the
            // load.
            if (!vehicle)
                continue;
            vehicle->SetResource(resource);
            // Degrees come from "angle", or else from "rotZ". For example, 90 becomes 90 / 180 × π
            // ≈ 1.5708 radians about Z.
            const double degrees = RealAttribute(*child, "angle", "rotZ");
            CMatrix4x4 matrix;
            matrix.SetRotateZ(float(degrees / 180.0 * std::numbers::pi));
            matrix.SetTranslation(position);
            vehicle->SetMatrix(matrix);
            // A vehicle's model also picks its colours.
            if (model)
                vehicle->SetModelIndex(int32_t(std::strtol(model, nullptr, 10)));
            // A registration that fails is not checked, and the remaining children still load.
            RegisterNetObject(vehicle);
        } else if (strcasecmp(name, "pickup") == 0) {
            Strong<CNetObject> element = Create(ELEMENT_PICKUP);
            auto* pickup = dynamic_cast<CServerPickup*>(element.Get());
            if (!pickup)
                continue;
            pickup->SetResource(resource);
            pickup->SetPosition(position);
            if (model)
                pickup->SetPickupModel(int32_t(std::strtol(model, nullptr, 10)));
            RegisterNetObject(pickup);
        }
    }
    // Every path ends here, so skipped or unregistered children never fail the load.
    return true;
}
