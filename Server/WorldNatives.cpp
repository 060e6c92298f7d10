// The world as scripts see it: the weather and the bridge in namespace "rova", the clock in
// "rova.time", and the camera fade (with its obsolete root copy).

#include "RovaServerManager.h"
#include "World.h"

#include "Engine/CorvaneStream.h"
#include "Engine/NativeBinder.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"

#include <optional>

using namespace Corvane3D;

namespace {

using Manager = PrivateData<CRovaServerManager>;

// The world outlives every script call; a manager without one (never in a running server) fails
// the call rather than crash it.
CWorld* WorldOf(CNativeState& state, CRovaServerManager* manager)
{
    CWorld* world = manager->GetWorld();
    // Returns null after raising the error, so every caller tests the result.
    if (!world)
        state.Error("The game world is not available");
    return world;
}

template <auto Get>
auto WorldGetter(CNativeState& state, Manager manager)
{
    CWorld* world = WorldOf(state, manager);
    // Without a world, returns the value-initialised result type: 0 for the integer getters, false
    // for the bridge.
    return world ? Get(*world) : decltype(Get(*world)){};
}

void SetWeather(CNativeState& state, Manager manager, int32_t weather, bool forced)
{
    if (CWorld* world = WorldOf(state, manager))
        world->SetWeather(uint8_t(weather), forced);
}

// The clock setters mark the clock changed: it reaches every client at the next frame.
template <auto Set, typename Value>
void SetClock(CNativeState& state, Manager manager, Value value)
{
    if (CWorld* world = WorldOf(state, manager)) {
        Set(world->GetClock(), value);
        // Marked after the setter runs, so the next Process sends hour, minute and milliminutes to
        // every client.
        world->GetClock().SetChanged(true);
    }
}

void SetMinuteDuration(CNativeState& state, Manager manager, double seconds)
{
    CWorld* world = WorldOf(state, manager);
    // A refused duration raises a script error naming the upper bound. Without a world, the error
    // from WorldOf has already been raised.
    if (world && !world->SetMinuteDuration(seconds))
        state.Error("The minute duration must be greater than 0 and at most %.0f seconds", CGameClock::MaxMinuteDuration);
}

// fadeCamera(client, fadeIn[, duration = 1.0, colour = 0]): message 108 to that client.
void FunctionFadeCamera(CNativeState& state, Manager manager, CNetMachine* client, bool fadeIn,
                        std::optional<float> duration, std::optional<int32_t> colour)
{
    // Nothing is sent when the check fails.
    if (!manager->CheckGameClient(state, client, "The console has no camera to fade"))
        return;
    // An absent colour and a colour of 0 both omit the colour field. Bit 2 of the flags tells the
    // receiver whether an integer follows: a fade-in with colour writes flags 3.
    const bool withColour = colour.value_or(0) != 0;
    Packet packet(MESSAGE_CAMERA_FADE);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(uint8_t((fadeIn ? 1 : 0) | (withColour ? 2 : 0)));
    // An omitted duration is sent as one second.
    writer.WriteSingle(duration.value_or(1.0f));
    if (withColour)
        writer.WriteInt32(*colour);
    client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

} // namespace

void CRovaServerManager::RegisterWorldFunctions(ReflectedNamespace* game)
{
    game->NewClass("World");
    // Assigning the property stores the weather unforced. forceWeather below is the only way to
    // set the forced flag.
    game->AddProperty(this, "weather", ARGUMENT_INTEGER,
                      BindNative<WorldGetter<[](CWorld& world) { return int32_t(world.GetWeather()); }>>,
                      BindNative<[](CNativeState& state, Manager manager, int32_t weather) {
                          SetWeather(state, manager, weather, false);
                      }>);
    game->RegisterFunction("forceWeather", "i", BindNative<[](CNativeState& state, Manager manager, int32_t weather) {
                               SetWeather(state, manager, weather, true);
                           }>,
                           this);
    // The getter reports whether the stored state is non-zero. The setter sends the new state at
    // once, unlike weather.
    game->AddProperty(this, "ssvBridgeEnabled", ARGUMENT_BOOLEAN,
                      BindNative<WorldGetter<[](CWorld& world) { return world.IsBridgeEnabled(); }>>,
                      BindNative<[](CNativeState& state, Manager manager, bool enabled) {
                          if (CWorld* world = WorldOf(state, manager))
                              world->SetSSVBridgeEnabled(enabled);
                      }>);
    game->RegisterFunction("fadeCamera", "xb|fi", BindNative<FunctionFadeCamera>, this);
    // The same native is registered a second time, as a global function with the same argument
    // spec.
    GetScripting()->GetGlobal()->RegisterFunction("fadeCamera", "xb|fi", BindNative<FunctionFadeCamera>, this, true);

    ReflectedNamespace* time = game->AddNamespace("time");
    // The documentation lists the minute duration as an integer and the day as a number.
    time->AddProperty(this, "minuteDuration", ARGUMENT_INTEGER,
                      BindNative<WorldGetter<[](CWorld& world) { return world.GetClock().GetMinuteDuration(); }>>,
                      BindNative<SetMinuteDuration>);
    time->AddProperty(this, "hour", ARGUMENT_INTEGER,
                      BindNative<WorldGetter<[](CWorld& world) { return int32_t(world.GetClock().GetHour()); }>>,
                      BindNative<SetClock<[](CGameClock& clock, int32_t hour) { clock.SetHour(hour); }, int32_t>>);
    time->AddProperty(this, "minute", ARGUMENT_INTEGER,
                      BindNative<WorldGetter<[](CWorld& world) { return int32_t(world.GetClock().GetMinute()); }>>,
                      BindNative<SetClock<[](CGameClock& clock, int32_t minute) { clock.SetMinute(minute); }, int32_t>>);
    time->AddProperty(this, "second", ARGUMENT_FLOAT,
                      BindNative<WorldGetter<[](CWorld& world) { return world.GetClock().GetSecond(); }>>,
                      BindNative<SetClock<[](CGameClock& clock, double second) { clock.SetSecond(second); }, double>>);
    time->AddProperty(this, "day", ARGUMENT_FLOAT,
                      BindNative<WorldGetter<[](CWorld& world) { return world.GetClock().GetDay(); }>>,
                      BindNative<[](CNativeState& state, Manager manager, int32_t day) {
                          // Unlike the other clock setters, this one does not mark the clock
                          // changed. The clock message carries no day in any case.
                          if (CWorld* world = WorldOf(state, manager))
                              world->GetClock().SetDay(day);
                      }>);
}
