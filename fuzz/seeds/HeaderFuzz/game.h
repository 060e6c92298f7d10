// Script constants of game 1 ("rova:iii"). The server reads this header at start-up when the
// configured game is game 1 and every enumerator below becomes a global constant of every script.
//
// Naming: enum types carry the game's prefix (eIII...); enumerators carry a category prefix that
// the four game headers share (WEAPON_, PEDTYPE_, PED_, VEHICLE_, BLIP_, RADIO_, WEATHER_ ...),
// so a script reads the same way whatever the game. Values are the game's own ids.

#pragma once

#include <stdint.h>

// Weapon types, and the further damage causes the game reports as weapons.
enum eIIIWeapon : uint8_t
{
    WEAPON_UNARMED = 0,
    WEAPON_BASEBALLBAT = 1,
    WEAPON_COLT45 = 2,
    WEAPON_UZI = 3,
    WEAPON_SHOTGUN = 4,
    WEAPON_AK47 = 5,
    WEAPON_M16 = 6,
    WEAPON_SNIPERRIFLE = 7,
    WEAPON_ROCKETLAUNCHER = 8,
    WEAPON_FLAMETHROWER = 9,
    WEAPON_MOLOTOV = 10,
    WEAPON_GRENADE = 11,
    WEAPON_DETONATOR = 12,
    WEAPON_HELICANNON = 13,
    WEAPON_LAST_WEAPONTYPE = 14,
    WEAPON_ARMOUR = 15,
    WEAPON_RAMMEDBYCAR = 16,
    WEAPON_RUNOVERBYCAR = 17,
    WEAPON_EXPLOSION = 18,
    WEAPON_UZI_DRIVEBY = 19,
    WEAPON_DROWNING = 20,
    WEAPON_FALL = 21,
    WEAPON_UNIDENTIFIED = 22,
};

// Ped types.
enum eIIIPedType : uint8_t
{
    PEDTYPE_PLAYER1 = 0,
    PEDTYPE_PLAYER2 = 1,
    PEDTYPE_PLAYER3 = 2,
    PEDTYPE_PLAYER4 = 3,
    PEDTYPE_CIVMALE = 4,
    PEDTYPE_CIVFEMALE = 5,
    PEDTYPE_COP = 6,
    PEDTYPE_GANG_MAFIA = 7,
    PEDTYPE_GANG_TRIAD = 8,
    PEDTYPE_GANG_DIABLO = 9,
    PEDTYPE_GANG_YAKUZA = 10,
    PEDTYPE_GANG_YARDIE = 11,
    PEDTYPE_GANG_COLOMBIAN = 12,
    PEDTYPE_GANG_HOOD = 13,
    PEDTYPE_GANG8 = 14,
    PEDTYPE_GANG9 = 15,
    PEDTYPE_EMERGENCY = 16,
    PEDTYPE_FIREMAN = 17,
};
