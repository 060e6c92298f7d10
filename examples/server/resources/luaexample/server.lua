-- An example resource in Lua: it reacts to events, answers a command, counts with a timer and
-- offers a function that the JavaScript greeter calls.

local joins = 0
local minutes = 0

addEventHandler("OnResourceStart", function(event, resource)
    if resource == thisResource then
        print("Lua example resource started (version " .. (thisResource.version or "unknown") .. ")")
    end
end)

addEventHandler("OnPlayerJoined", function(event, client)
    joins = joins + 1
    print(client.name .. " joined; " .. joins .. " player(s) have joined since the Lua example started")
end)

-- "luastats" on the console (or "/luastats" from a player) reports what the resource has counted.
addCommandHandler("luastats", function(command, parameters, client)
    print("Lua example: " .. joins .. " join(s) in " .. minutes .. " minute(s)")
end)

setInterval(function()
    minutes = minutes + 1
end, 60000)

-- Other resources, in any language, call this through findResourceByName("luaexample").exports.
exportFunction("welcome", function(name)
    return "Welcome from Lua, " .. tostring(name) .. "!"
end)

-- A function started with thread.create may wait without holding up the server.
thread.create(function()
    thread.wait(1000)
    print("The Lua example resource has been running for a second")
end)
