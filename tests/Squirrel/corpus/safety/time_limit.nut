// Run with a time limit: the endless loop stops with an error that try/catch does not swallow.
print("before the loop\n");
local spins = 0;
while (true) {
    try {
        while (true) spins++;
    } catch (e) {
        print("caught: " + e + "\n");
    }
}
print("never printed\n");
