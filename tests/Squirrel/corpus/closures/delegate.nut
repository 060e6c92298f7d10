// The function default delegate: calling with an explicit this, binding an environment, roots and infos.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function items(a) {
    local s = "[";
    foreach (i, v in a) s += (i ? " " : "") + v;
    return s + "]";
}
function describe(prefix, suffix = "!") { return prefix + this.name + suffix; }
local bob = { name = "bob" };
show("call", @() describe.call(bob, "hi ") + " " + describe.call(bob, "hi ", "?"));
show("pcall", @() describe.pcall(bob, "yo "));
show("acall", @() describe.acall([bob, "hey "]));
show("pacall", @() describe.pacall([bob, "hey ", "."]));
show("call of a native", @() "x".len.call("four") + " " + print.acall([this, ""]));
show("call without this", @() describe.call());
show("acall of an empty array", @() describe.acall([]));
show("call with too many", @() describe.call(bob, 1, 2, 3));
show("call that throws", @() (function() { throw "inside"; }).call(this));
show("pcall that throws", @() (function() { throw "inside too"; }).pcall(this));
show("acall(1)", @() describe.acall(1));

// bindenv fixes this for a copy of the function; tables, classes and instances can be bound
local ann = { name = "ann" };
local bound = describe.bindenv(ann);
show("bindenv", @() bound("hello ") + " " + bound.call(bob, "still ") + " " + (bound != describe));
class Named { name = "class member"; }
show("bindenv of a class", @() describe.bindenv(Named)("bound to "));
local named = Named();
show("bindenv of an instance", @() describe.bindenv(named)("bound to "));
local pair = { a = 1, b = 2 };
show("bindenv of a native", @() "".len.bindenv(pair).call("four letters"));
foreach (env in [[1], 5, "text", null, @() 1])
    show("bindenv of a " + typeof env, @() describe.bindenv(env));
local holder = { name = "temporary" };
local weakly = describe.bindenv(holder);
holder = null;
show("bound environment held weakly", @() weakly("gone: "));

// getroot and setroot: the table a function finds its globals in
::globalName <- "from the root table";
function readGlobal() { return globalName; }
show("getroot", @() readGlobal.getroot() == getroottable());
local other = { globalName = "from another root" };
show("setroot answers the function", @() readGlobal.setroot(other) == readGlobal);
// the root is asked when `this` lacks the name
show("after setroot", @() readGlobal() + " | " + readGlobal.call({}) + " " + (readGlobal.getroot() == other));
show("setroot(1)", @() readGlobal.setroot(1));
show("getroot of a native", @() print.getroot());

// getinfos
function sample(a, b = 5, c = "x") { return a; }
local infos = sample.getinfos();
show("infos of a function", @() infos.native + " " + infos.name + " " + infos.src + " " + items(infos.parameters) + " " + items(infos.defparams) + " " + infos.varargs + " " + infos.len());
local vinfos = (function(first, ...) { return first; }).getinfos();
show("infos of a function with varargs", @() vinfos.name + " " + items(vinfos.parameters) + " " + items(vinfos.defparams) + " " + vinfos.varargs);
local ninfos = "x".slice.getinfos();
show("infos of a native", @() ninfos.native + " " + ninfos.name + " " + ninfos.paramscheck + " " + items(ninfos.typecheck) + " " + ninfos.len());
local pinfos = print.getinfos();
show("infos of a native without type checks", @() pinfos.name + " " + pinfos.paramscheck + " " + pinfos.typecheck);
show("infos of a lambda", @() (@(x) x).getinfos().name);

// tostring and weakref
show("tostring", @() describe.tostring().slice(0, 11) + " " + print.tostring().slice(0, 11));
local wf = describe.weakref();
show("weakref", @() typeof wf + " " + (wf.ref() == describe));
show("typeof", @() typeof describe + " " + typeof print + " " + typeof describe.bindenv(bob));
