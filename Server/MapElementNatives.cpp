// The functions that create blips, pickups and markers in namespace "rova".

#include "RovaServerManager.h"

#include "Elements/Blip.h"
#include "Elements/Marker.h"
#include "Elements/Pickup.h"

#include "Engine/NativeBinder.h"
#include "Engine/ReflectedNamespace.h"

#include <optional>

using namespace Corvane3D;

namespace {

using Manager = PrivateData<CRovaServerManager>;

constexpr int32_t DefaultBlipSize = 2;

template <typename T>
Strong<T> Build(CNativeState& state, CRovaServerManager* manager, int32_t type, const char* failure)
{
    Strong<CNetObject> element = manager->Create(type);
    auto* typed = dynamic_cast<T*>(element.Get());
    if (!typed) {
        state.Error("%s", failure);
        return nullptr;
    }
    return Strong<T>(typed);
}

// createBlip(icon[, position, size = 2, colour = 0]). A full registry leaves the blip unregistered;
// it is returned all the same and never reaches a client.
Strong<CServerBlip> FunctionCreateBlip(CNativeState& state, Manager manager, int32_t icon,
                                       std::optional<CVector3D> position, std::optional<int32_t> size,
                                       std::optional<int32_t> colour)
{
    Strong<CServerBlip> blip = Build<CServerBlip>(state, manager, ELEMENT_BLIP, "Failed to create blip");
    if (!blip)
        return nullptr;
    blip->SetPosition(position.value_or(CVector3D{}));
    blip->SetIconOrColour(icon, colour.value_or(0));
    blip->SetBlipSize(uint8_t(size.value_or(DefaultBlipSize)));
    manager->RegisterNetObject(blip);
    blip->SetResource(state.GetResource());
    return blip;
}

// createBlipAttachedTo(element, icon[, size = 2, colour = 0, first = true, second = false]): a
// blip that follows the element. Unlike the other creating functions it fails when the blip
// cannot be registered.
Strong<CServerBlip> FunctionCreateBlipAttachedTo(CNativeState& state, Manager manager, CNetObject* parent,
                                                 int32_t icon, std::optional<int32_t> size,
                                                 std::optional<int32_t> colour, std::optional<bool> first,
                                                 std::optional<bool> second)
{
    // A destroyed element that a script still holds has no id for clients to attach to, and
    // would hand the blip a parent that goes away under it.
    if (!parent->IsRegistered()) {
        state.Error("Cannot attach a blip to an element that is not in the world");
        return nullptr;
    }
    Strong<CServerBlip> blip = Build<CServerBlip>(state, manager, ELEMENT_BLIP, "Failed to create blip");
    if (!blip)
        return nullptr;
    if (!blip->SetParent(parent)) {
        state.Error("Failed to create blip");
        return nullptr;
    }
    blip->SetIconOrColour(icon, colour.value_or(0));
    blip->SetBlipSize(uint8_t(size.value_or(DefaultBlipSize)));
    uint8_t flags = uint8_t(blip->GetBlipFlags() & CServerBlip::FlagIcon);
    if (first.value_or(true))
        flags |= CServerBlip::FlagFirstSwitch;
    if (second.value_or(false))
        flags |= CServerBlip::FlagSecondSwitch;
    blip->SetBlipFlags(flags);
    if (!manager->RegisterNetObject(blip)) {
        // An unregistered blip must not keep a child slot of its parent.
        blip->SetParent(nullptr);
        state.Error("Failed to create blip");
        return nullptr;
    }
    blip->SetResource(state.GetResource());
    return blip;
}

// createPickup(model[, position, type = 2]).
Strong<CServerPickup> FunctionCreatePickup(CNativeState& state, Manager manager, int32_t model,
                                           std::optional<CVector3D> position, std::optional<int32_t> type)
{
    // The type travels as its low byte: 256 would reach clients as the invalid type 0.
    if (type && uint8_t(*type) == 0) {
        state.Error("Pickup type %d is invalid", *type);
        return nullptr;
    }
    Strong<CServerPickup> pickup = Build<CServerPickup>(state, manager, ELEMENT_PICKUP, "Failed to create pickup");
    if (!pickup)
        return nullptr;
    if (type)
        pickup->SetPickupType(uint8_t(*type));
    pickup->SetPosition(position.value_or(CVector3D{}));
    pickup->SetPickupModel(model);
    pickup->SetResource(state.GetResource());
    manager->RegisterNetObject(pickup);
    return pickup;
}

// createSphere(position[, radius = 3.0]): a marker.
Strong<CServerMarker> FunctionCreateSphere(CNativeState& state, Manager manager, CVector3D position,
                                           std::optional<float> radius)
{
    Strong<CServerMarker> marker = Build<CServerMarker>(state, manager, ELEMENT_MARKER, "Failed to create marker");
    if (!marker)
        return nullptr;
    marker->SetPosition(position);
    marker->SetRadius(radius.value_or(3.0f));
    marker->SetResource(state.GetResource());
    manager->RegisterNetObject(marker);
    return marker;
}

} // namespace

void CRovaServerManager::RegisterMapElementFunctions(ReflectedNamespace* game)
{
    game->RegisterFunction("createBlip", "iv|ii", BindNative<FunctionCreateBlip>, this);
    game->RegisterFunction("createBlipAttachedTo", "xi|iibb", BindNative<FunctionCreateBlipAttachedTo>, this);
    game->RegisterFunction("createPickup", "i|vi", BindNative<FunctionCreatePickup>, this);
    game->RegisterFunction("createSphere", "v|f", BindNative<FunctionCreateSphere>, this);
}
