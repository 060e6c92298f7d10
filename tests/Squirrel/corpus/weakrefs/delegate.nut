// Weak references: the weakref delegate, weak references in containers, and what the collector frees.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
local t = { v = 1 };
local w = t.weakref();
show("typeof and ref", @() typeof w + " " + (w.ref() == t) + " " + w.ref().v);
show("one weak reference per object", @() t.weakref() == w);
show("tostring", @() w.tostring().slice(0, 9));
show("a weak reference of a weak reference", @() typeof w.weakref() + " " + (w.weakref().ref() == w));
foreach (v in [1, 2.5, true])
    show("weakref of a " + typeof v, @() v.weakref() + " " + typeof v.weakref());
show("weakref of null", @() null.weakref());
foreach (v in [[1], "text", @() 1, class {}, newthread(@() 1)])
    show("weakref of a " + typeof v, @() typeof v.weakref() + " " + (v.weakref().ref() == v));
t = null;
show("after the last reference went", @() w.ref());
show("ref(1)", @() w.ref(1));

// in a container a weak reference reads as what it refers to
local target = [1, 2, 3];
local slots = { strong = target, weak = target.weakref() };
local list = [target.weakref()];
show("read through containers", @() typeof slots.weak + " " + slots.weak.len() + " " + typeof list[0] + " " + typeof slots.rawget("weak"));
show("iteration reads through too", function() { local s = ""; foreach (k, v in list) s += typeof v; return s; });
slots.strong = null;
target = null;
show("after the target went", @() slots.weak + " " + list[0] + " " + slots.len() + " " + list.len());

// the collector frees what only refers to itself
function makeCycle() {
    local a = {}, b = {};
    a.other <- b;
    b.other <- a;
}
makeCycle();
show("collectgarbage frees a cycle of two tables", @() collectgarbage());
show("and nothing more after", @() collectgarbage());
local keep = [];
keep.append(keep);
local watchKeep = keep.weakref();
keep = null;
show("a self-containing array freed", @() collectgarbage() + " " + watchKeep.ref());
function makeObjects() {
    local x = [];
    x.append(x);
    local y = {};
    y.me <- y;
}
makeObjects();
local back = resurrectunreachable();
show("resurrectunreachable", @() typeof back + " " + back.len());
show("then nothing is unreachable", @() resurrectunreachable());
back = null;
show("collectgarbage()", @() typeof collectgarbage());
show("collectgarbage(1)", @() collectgarbage(1));
