// Vehicles and trains as scripts see them: the "Vehicle" and "Train" members and createVehicle.

#include "RovaServerManager.h"

#include "Elements/Train.h"
#include "Elements/Vehicle.h"

#include "Engine/NativeBinder.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"

#include <optional>

using namespace Corvane3D;

namespace {

using Manager = PrivateData<CRovaServerManager>;
using ThisVehicle = MethodThis<CServerVehicle>;
using ThisTrain = MethodThis<CServerTrain>;

// The game and model whose vehicles run on rails.
constexpr int GameIdWithTrainModel = 1;
// A train needs both this model and this game id; model 124 under any other game id makes an
// ordinary vehicle.
constexpr int32_t TrainModel = 124;
// Opaque black, the RGB colour of the colours a script leaves out.
constexpr uint32_t OpaqueBlack = 0xFF000000;

// createVehicle(model, position = 0,0,0): a train for the train model of the game that has one.
// A full registry leaves the vehicle unregistered; it is returned all the same.
Strong<CServerVehicle> FunctionCreateVehicle(CNativeState& state, Manager manager, int32_t model,
                                             std::optional<CVector3D> position)
{
    const bool train = model == TrainModel && manager->GetGameId() == GameIdWithTrainModel;
    Strong<CNetObject> element = manager->Create(train ? ELEMENT_TRAIN : ELEMENT_VEHICLE);
    // Both element kinds go through the vehicle cast; when the created element is not a
    // CServerVehicle, null goes back to the script and nothing is registered.
    Strong<CServerVehicle> vehicle(dynamic_cast<CServerVehicle*>(element.Get()));
    if (!vehicle)
        return nullptr;
    vehicle->SetModelIndex(model);
    manager->RegisterNetObject(vehicle);
    // Resource and position are set after registration; with no position given, the vehicle stands
    // at the origin.
    vehicle->SetResource(state.GetResource());
    vehicle->SetPosition(position.value_or(CVector3D{}));
    return vehicle;
}

void SetLockedStatus(CNativeState& state, ThisVehicle vehicle, int32_t status)
{
    // Only the low byte is checked, so a status of 256 is taken as 0 and accepted.
    const auto value = uint8_t(status);
    if (value > CServerVehicle::HighestLockedStatus) {
        state.Error("invalid vehicle lock status");
        return;
    }
    vehicle->SetDoorsLocked(value);
}

// Palette colour n (0 to 3): a changed value leaves RGB mode and is sent.
template <size_t Index>
void SetColour(ThisVehicle vehicle, int32_t colour)
{
    // The palette entry is a byte: a script value of 258 is stored as 2.
    const auto value = uint8_t(colour);
    // The same palette value changes nothing, RGB mode included.
    if (vehicle->GetColour(Index) == value)
        return;
    // The whole set is written back, so the other three palette entries keep their values.
    std::array<uint8_t, 4> colours = vehicle->GetColours();
    colours[Index] = value;
    vehicle->SetColours(colours);
    vehicle->ApplyColourChanges();
}

template <size_t Index>
int32_t GetColour(ThisVehicle vehicle)
{
    return vehicle->GetColour(Index);
}

void FunctionSetColours(ThisVehicle vehicle, int32_t c1, int32_t c2, std::optional<int32_t> c3,
                        std::optional<int32_t> c4)
{
    // Missing third and fourth colours become 0, and each value keeps its low byte, so 300 is sent
    // as 44.
    const std::array<uint8_t, 4> colours = {uint8_t(c1), uint8_t(c2), uint8_t(c3.value_or(0)), uint8_t(c4.value_or(0))};
    // The early return needs palette mode and an equal set; a vehicle in RGB mode gets the palette
    // written and applied even when its stored values match.
    if (!vehicle->IsRGBMode() && vehicle->GetColours() == colours)
        return;
    vehicle->SetColours(colours);
    vehicle->ApplyColourChanges();
}

void FunctionSetRGBColours(ThisVehicle vehicle, uint32_t c1, uint32_t c2, std::optional<uint32_t> c3,
                           std::optional<uint32_t> c4)
{
    // Missing colours default to opaque black rather than 0, unlike the palette setter.
    const std::array<uint32_t, 4> colours = {c1, c2, c3.value_or(OpaqueBlack), c4.value_or(OpaqueBlack)};
    // Only a vehicle already in RGB mode with the same four values is left alone; one in palette
    // mode is always switched and applied.
    if (vehicle->IsRGBMode() && vehicle->GetRGBColours() == colours)
        return;
    vehicle->SetRGBColours(colours);
    vehicle->ApplyColourChanges();
}

// A seat outside 0 to 8 is the script's mistake, not an empty seat.
CServerPed* FunctionGetOccupant(CNativeState& state, ThisVehicle vehicle, int32_t seat)
{
    // The error reaches the script, and the getter returns null, as it does for an empty seat.
    if (seat < 0 || seat > int32_t(CServerPed::HighestSeat)) {
        state.Error("Seat %d is out of range (0 to %d)", seat, int(CServerPed::HighestSeat));
        return nullptr;
    }
    return vehicle->GetOccupant(seat);
}

Strong<CArgumentArray> FunctionGetOccupants(ThisVehicle vehicle)
{
    // The array is sized for every seat but holds only occupied ones, in seat order, so its length
    // is the occupant count and a position in it need not match a seat number.
    auto occupants = MakeStrong<CArgumentArray>(size_t(IVehicleSeats::SeatCount));
    for (int32_t seat = 0; seat < int32_t(IVehicleSeats::SeatCount); ++seat) {
        if (CServerPed* ped = vehicle->GetOccupant(seat))
            occupants->AddObject(ped);
    }
    return occupants;
}

} // namespace

// Binds the script members onto the vehicle and train classes in m_classes; each lambda is a
// BindNative template argument, so none captures, and each reaches its object through ThisVehicle
// or ThisTrain.
void CRovaServerManager::RegisterVehicleClasses()
{
    ReflectedClass* vehicle = m_classes.vehicle;
    // The boolean view maps true to LockedStatus and false to UnlockedStatus; any other raw status
    // goes through lockedStatus below, which checks its range.
    vehicle->AddProperty(this, "locked", ARGUMENT_BOOLEAN,
                         BindNative<[](ThisVehicle self) { return self->IsLocked(); }>,
                         BindNative<[](ThisVehicle self, bool locked) {
                             self->SetDoorsLocked(locked ? CServerVehicle::LockedStatus : CServerVehicle::UnlockedStatus);
                         }>);
    vehicle->AddProperty(this, "lockedStatus", ARGUMENT_INTEGER,
                         BindNative<[](ThisVehicle self) { return int32_t(self->GetLockedStatus()); }>,
                         BindNative<SetLockedStatus>);
    vehicle->AddProperty(this, "engine", ARGUMENT_BOOLEAN, BindNative<[](ThisVehicle self) { return self->GetEngine(); }>,
                         BindNative<[](ThisVehicle self, bool on) { self->SetEngine(on); }>);
    // Each colourN property binds palette index N minus 1 through the template argument.
    vehicle->AddProperty(this, "colour1", ARGUMENT_INTEGER, BindNative<GetColour<0>>, BindNative<SetColour<0>>);
    vehicle->AddProperty(this, "colour2", ARGUMENT_INTEGER, BindNative<GetColour<1>>, BindNative<SetColour<1>>);
    vehicle->AddProperty(this, "colour3", ARGUMENT_INTEGER, BindNative<GetColour<2>>, BindNative<SetColour<2>>);
    vehicle->AddProperty(this, "colour4", ARGUMENT_INTEGER, BindNative<GetColour<3>>, BindNative<SetColour<3>>);
    vehicle->RegisterFunction("setColours", "tii", BindNative<FunctionSetColours>, this);
    vehicle->RegisterFunction("setRGBColours", "tii", BindNative<FunctionSetRGBColours>, this);
    // Randomising is followed by ApplyColourChanges, as in the colour setters, so the new set goes
    // out the same way.
    vehicle->RegisterFunction("randomiseColours", "t", BindNative<[](ThisVehicle self) {
                                  self->RandomiseColours();
                                  self->ApplyColourChanges();
                              }>,
                              this);
    vehicle->RegisterFunction("fix", "t", BindNative<[](ThisVehicle self) { self->Fix(); }>, this);
    vehicle->AddProperty(this, "strongGrip", ARGUMENT_BOOLEAN,
                         BindNative<[](ThisVehicle self) { return self->GetStrongGrip(); }>,
                         BindNative<[](ThisVehicle self, bool on) { self->SetStrongGrip(on); }>);
    vehicle->RegisterFunction("getOccupant", "ti", BindNative<FunctionGetOccupant>, this);
    vehicle->RegisterFunction("getOccupants", "t", BindNative<FunctionGetOccupants>, this);

    // Train members are bound on their own class, apart from the vehicle members above.
    ReflectedClass* train = m_classes.train;
    // The track is cut to one byte, so 258 is stored as 2.
    train->AddProperty(this, "track", ARGUMENT_INTEGER, BindNative<[](ThisTrain self) { return int32_t(self->GetTrack()); }>,
                       BindNative<[](ThisTrain self, int32_t track) { self->SetTrack(uint8_t(track)); }>);
    train->AddProperty(this, "trackPosition", ARGUMENT_FLOAT,
                       BindNative<[](ThisTrain self) { return self->GetTrackPosition(); }>,
                       BindNative<[](ThisTrain self, float position) { self->SetTrackPosition(position); }>);
    train->AddProperty(this, "speed", ARGUMENT_FLOAT, BindNative<[](ThisTrain self) { return self->GetSpeed(); }>,
                       BindNative<[](ThisTrain self, float speed) { self->SetSpeed(speed); }>);
    train->AddProperty(this, "derailed", ARGUMENT_BOOLEAN, BindNative<[](ThisTrain self) { return self->IsDerailed(); }>,
                       BindNative<[](ThisTrain self, bool derailed) { self->SetDerailed(derailed); }>);
    train->AddProperty(this, "headlights", ARGUMENT_BOOLEAN,
                       BindNative<[](ThisTrain self) { return self->GetHeadlights(); }>,
                       BindNative<[](ThisTrain self, bool on) { self->SetHeadlights(on); }>);
    train->AddProperty(this, "taillights", ARGUMENT_BOOLEAN,
                       BindNative<[](ThisTrain self) { return self->GetTaillights(); }>,
                       BindNative<[](ThisTrain self, bool on) { self->SetTaillights(on); }>);
}

void CRovaServerManager::RegisterVehicleFunctions(ReflectedNamespace* game)
{
    // The signature takes the model as an integer and then the position, which the native receives
    // as optional.
    game->RegisterFunction("createVehicle", "i|v", BindNative<FunctionCreateVehicle>, this);
}
