// A Squirrel resource: it greets the server, answers a command, counts with a timer and offers a
// function that resources in any language can call.

local ticks = 0;

addEventHandler("OnResourceStart", function(event, resource) {
    if (resource == thisResource)
        print("Squirrel example resource started (version " + thisResource.version + ")");
});

// "squirrel" on the console (or "/squirrel" from a player) reports how often the timer has run.
addCommandHandler("squirrel", function(command, parameters, client) {
    print("The Squirrel timer has run " + ticks + " time(s)");
});

setInterval(function() {
    ticks++;
}, 10000);

// Other resources call this through findResourceByName("squirrel-example").exports.describe(...).
exportFunction("describe", function(name, count) {
    return format("%s has %d item(s)", name, count);
});

// thread.create runs a function that can wait without holding the server up.
thread.create(function() {
    thread.wait(1000);
    print("The Squirrel example resource has been running for a second");
});
