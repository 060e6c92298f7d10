// Run with a memory limit: allocations beyond it fail with an error the script can catch and recover from.
local hoard = [];
try {
    while (true) hoard.append("entry number " + hoard.len());
} catch (e) {
    print("caught: " + e + " after " + (hoard.len() > 1000) + "\n");
}
hoard = null;
local again = array(1000, "fits again");
print("after freeing: " + again.len() + "\n");
local text = "x";
while (true) text += text;
