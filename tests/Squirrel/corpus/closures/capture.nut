// Closures capture the variables of the functions around them by reference.
function show(label, fns) {
    local s = "";
    foreach (f in fns) s += f() + " ";
    print(label + ": " + s + "\n");
}
local x = 1;
local getx = @() x;
x = 5;
print("later change seen: " + getx() + "\n");
local setx = function(v) { x = v; };
setx(9);
print("change through the closure: " + x + " " + getx() + "\n");

// closures made in a loop share the loop's variables, which the function owns
local fns = [];
for (local i = 0; i < 3; i++) fns.append(@() i);
show("for variable", fns);
fns = [];
foreach (i, v in ["a", "b", "c"]) fns.append(@() i + v);
show("foreach key and value", fns);
fns = [];
local k = 0;
while (k < 3) { fns.append(@() k); k++; }
show("while counter", fns);
// a local declared inside the loop body is new on every pass
fns = [];
for (local i = 0; i < 3; i++) { local copy = i; fns.append(@() copy); }
show("body local", fns);
fns = [];
foreach (v in [10, 20, 30]) { local mine = v; fns.append(@() mine); }
show("foreach body local", fns);
fns = [];
for (local i = 0; i < 3; i++) {
    local j = i * 10;
    if (i == 1) continue;
    fns.append(@() j);
}
show("body local with continue", fns);
fns = [];
foreach (v in [1, 2, 3, 4]) {
    fns.append(@() v);
    if (v == 2) break;
}
show("foreach left with break", fns);

// counters: each call of the factory has its own variable
function counter() {
    local n = 0;
    return { inc = function() { return ++n; }, get = @() n };
}
local c1 = counter(), c2 = counter();
c1.inc(); c1.inc(); c2.inc();
print("counters: " + c1.get() + " " + c2.get() + "\n");

// nested closures reach variables several functions out
function outer() {
    local depth = "outer";
    return function() {
        local middle = "middle";
        return function() { depth += "!"; return depth + " " + middle; };
    };
}
local deep = outer()();
print("nested: " + deep() + " " + deep() + "\n");

// parameters are variables too
function adder(start) { return function(v) { start += v; return start; }; }
local acc = adder(100);
acc(1);
print("captured parameter: " + acc(10) + "\n");

// free variables listed after the parameters are copies made when the function is made
local seed = 3;
local frozen = function() : (seed) { return seed; };
seed = 4;
print("free variable copy: " + frozen() + " " + seed + "\n");

// a yield closes the locals that closures made in the generator captured
function gen() {
    local shared = 0;
    local peek = @() shared;
    yield peek;
    shared = 7;
    yield peek;
}
local g = gen();
local p1 = resume g;
resume g;
print("generator local: " + p1() + "\n");
