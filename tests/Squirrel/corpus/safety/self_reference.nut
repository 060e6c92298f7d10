// Containers that contain themselves: nothing that walks values follows them for ever.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
local a = [1];
a.append(a);
local t = { name = "t" };
t.self <- t;
t.list <- a;
a.append(t);
show("printing", @() a.tostring().slice(0, 7) + " " + t.tostring().slice(0, 7) + " " + typeof (a + "") + " " + typeof (t + ""));
show("indexing", @() a[1][1][1][0] + " " + t.self.self.self.name + " " + t.list[2].name);
show("equality is identity", @() (a == a[1]) + " " + (t == t.self) + " " + (a == [1, a, t]));
show("ordering", @() (a <=> a) + " " + (t <=> t.self));
show("find", @() a.find(a) + " " + a.find(t) + " " + a.find(1));
show("clone is shallow", function() { local c = clone a; return (c[1] == a) + " " + (c != a) + " " + c.len(); });
show("clone of the table", function() { local c = clone t; return (c.self == t) + " " + c.len(); });
show("sort", @() a.sort(@(x, y) 0).len());
show("map and filter", @() a.map(@(v) typeof v).len() + " " + a.filter(@(i, v) v == a).len());
show("reduce", @() typeof a.reduce(@(acc, v) v));
show("keys and values", @() t.keys().len() + " " + t.values().len());
show("extend by itself", function() { local b = [0]; b.append(b); b.extend(b); return b.len(); });
show("a delegate of itself", @() t.setdelegate(t));
show("a delegate cycle", function() { local x = {}, y = {}; x.setdelegate(y); return y.setdelegate(x); });
show("rawin and in", @() ("self" in t) + " " + t.rawin("list") + " " + (1 in a));
local deep = [];
local node = deep;
for (local i = 0; i < 100000; i++) { local next = [node]; node = next; }
show("a deep chain prints", @() typeof node.tostring());
node = null;
show("and is freed without recursion", @() typeof collectgarbage());
class Node {
    me = null;
    constructor() { me = this; }
    function _tostring() { return "Node"; }
}
local n = Node();
show("an instance that refers to itself", @() n.me.me + " " + (n.me == n));
class Loop {
    function _tostring() { return "looping " + this; }
}
show("_tostring that prints itself", @() "" + Loop());
local weak = a.weakref();
a.clear();
a = null;
t = null;
show("freed by the collector", @() collectgarbage() + " " + weak.ref());
