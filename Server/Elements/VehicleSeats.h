#pragma once
// What a ped's sync needs of the vehicle it sits in: the reference each seat keeps to the ped
// last reported in it. Vehicles implement it; a ped reaches it from the element its vehicle id
// names.

#include <cstdint>

class CServerPed;

class IVehicleSeats {
public:
    // Seats 0 (the driver's) to 8.
    static constexpr uint8_t SeatCount = 9;

    // The ped the seat refers to, or null; `seat` is below SeatCount.
    virtual CServerPed* GetOccupantReference(uint8_t seat) const = 0;
    virtual void SetOccupantReference(uint8_t seat, CServerPed* ped) = 0;

protected:
    ~IVehicleSeats() = default;
};
