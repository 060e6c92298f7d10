// Every method of the table default delegate, and the order in which tables list their entries.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function list(t) {
    local s = "";
    foreach (k, v in t) s += k + "=" + v + " ";
    return s;
}
function items(a) {
    local s = "";
    foreach (v in a) s += v + " ";
    return s;
}
// the order follows the keys' hashes and the table's history, not the order of insertion
show("letters", @() list({ a = 1, b = 2, c = 3, d = 4, e = 5 }));
show("reversed letters", @() list({ e = 5, d = 4, c = 3, b = 2, a = 1 }));
local grown = {};
foreach (i, w in ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]) grown[w] <- i;
show("grown one by one", @() list(grown));
local ints = {};
foreach (i in [9, 3, 14, 1, 0, 7, 12, 4]) ints[i] <- i * i;
show("integer keys", @() list(ints));
show("negative and float keys", @() list({ [-1] = "m", [2.5] = "f", [-3.9] = "g", [100] = "h" }));
delete grown.alpha; delete grown.gamma; delete grown.epsilon; delete grown.eta; delete grown.iota; delete grown.beta;
show("after deletions", @() list(grown));
grown.omega <- 99;
show("a slot after deletions", @() list(grown));
show("clone keeps the order", @() list(clone grown));

local t = { one = 1, two = 2, three = 3 };
show("len", @() t.len() + " " + {}.len());
show("rawget", @() t.rawget("two"));
show("rawget missing", @() t.rawget("four"));
show("rawset answers the table", @() (t.rawset("four", 4) == t) + " " + t.four);
show("rawdelete answers the value", @() t.rawdelete("four") + " " + ("four" in t));
show("rawdelete missing answers null", @() t.rawdelete("nothing"));
show("rawin", @() t.rawin("one") + " " + t.rawin("len") + " " + t.rawin(1));
show("keys", @() items(t.keys()));
show("values", @() items(t.values()));
show("map", @() items(t.map(@(k, v) k + ":" + v * 10)));
show("map sees the table as this", @() items(t.map(function(k, v) { return this.len(); })));
show("filter", @() list(t.filter(@(k, v) v != 2)));
show("filter result is a new table", @() t.filter(@(k, v) true) != t);
show("tostring", @() t.tostring().slice(0, 8));
local w = t.weakref();
show("weakref", @() typeof w + " " + (w.ref() == t));
show("getdelegate without one", @() t.getdelegate());
local d = { extra = "from delegate" };
show("setdelegate answers the table", @() t.setdelegate(d) == t);
show("getdelegate", @() (t.getdelegate() == d) + " " + t.extra + " " + ("extra" in t) + " " + t.rawin("extra"));
show("setdelegate(null)", @() t.setdelegate(null).getdelegate());
show("setdelegate of a non table", @() t.setdelegate([]));
local c = clone t;
show("clear answers the table", @() (c.clear() == c) + " " + c.len() + " " + t.len());
show("clear of an array", @() [1, 2].clear().len());

// errors of the delegate's methods
show("rawset with a null key", @() t.rawset(null, 1));
show("map with too many parameters", @() t.map(@(a, b, c) a));
show("filter that throws", @() t.filter(function(k, v) { throw "stop " + k; }));
show("keys(1)", @() t.keys(1));
show("map(1)", @() t.map(1));

// assignments reach a delegate that has the key; new slots stay in the table
local parent = { shared = 1 };
local derived = { own = 2 }.setdelegate(parent);
derived.shared = 10;
derived.fresh <- 3;
show("assignment through the delegate", @() parent.shared + " " + derived.rawin("shared") + " " + parent.rawin("fresh"));
show("assignment to a key nobody has", function() { derived.nobody = 1; });

// a table's own slots hide the default delegate's methods
local shadow = { len = @() "own len" };
show("own slot before the default delegate", @() shadow.len() + " " + shadow.rawget("len")());
