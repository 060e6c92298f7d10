// A small free-roam mode: players spawn at one of a few places, the map file places vehicles and
// pickups, blips show the spawn points, and the clock and weather are set when the mode starts.

"use strict";

const spawnPoints = [
    [-120.0, -960.0, 15.0],
    [-100.0, -945.0, 15.0],
    [-135.0, -930.0, 15.0],
];

addEventHandler("OnResourceStart", (event, resource) => {
    if (resource !== thisResource)
        return;
    game.time.hour = 12;
    game.time.minute = 0;
    game.time.minuteDuration = 2;
    game.weather = 1;
    // A radar blip on every spawn point (icon 0: a plain coloured blip).
    for (const point of spawnPoints)
        game.createBlip(0, point, 2, 0xFF00FF00);
    console.log(`Free roam started with ${getVehicleCount()} vehicle(s) and ${getPickupCount()} pickup(s)`);
});

addEventHandler("OnPlayerJoined", (event, client) => {
    const point = spawnPoints[client.index % spawnPoints.length];
    spawnPlayer(client, point, 0.0, 0);
    game.fadeCamera(client, true, 1.5);
});

// "/car [model]" from a player: a new vehicle (model 90 unless another is given) beside the
// player's spawn point, with the player in the driver's seat.
addCommandHandler("car", (command, parameters, client) => {
    if (!client || !client.player) {
        console.log("Only a player can have a car");
        return;
    }
    const model = parseInt(parameters, 10);
    const point = spawnPoints[client.index % spawnPoints.length];
    const car = game.createVehicle(Number.isInteger(model) ? model : 90, [point[0] + 4, point[1], point[2]]);
    client.player.warpIntoVehicle(car, 0);
    console.log(`${client.name} drives vehicle ${car.id} (model ${car.modelIndex})`);
});

// "/time" from a player (or "time" on the console) tells the game time; "/time 18 30" sets it.
addCommandHandler("time", (command, parameters, client) => {
    const parts = (parameters || "").split(" ").filter((part) => part.length > 0).map(Number);
    if (parts.length >= 1 && parts.every(Number.isInteger)) {
        game.time.hour = parts[0];
        game.time.minute = parts[1] || 0;
    }
    const text = `It is ${String(game.time.hour).padStart(2, "0")}:${String(game.time.minute).padStart(2, "0")}`;
    if (client && typeof messageClient === "function")
        messageClient(text, client);
    else
        console.log(text);
});
