// Every method of the array default delegate: arguments, results and errors.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function items(a) {
    local s = "[";
    foreach (i, v in a) s += (i ? " " : "") + v;
    return s + "]";
}
local a = [1, 2, 3];
show("len", @() a.len() + " " + [].len());
show("append answers the array", @() (a.append(4) == a) + " " + items(a));
show("push answers the array", @() (a.push(5) == a) + " " + items(a));
show("extend answers the array", @() (a.extend([6, 7]) == a) + " " + items(a));
show("extend by itself", @() items([1, 2].extend([3]).extend([])) + " " + items((function() { local s = [8, 9]; return s.extend(s); })()));
show("pop answers the element", @() a.pop() + " " + items(a));
show("top", @() a.top() + " " + items(a));
show("insert answers the array", @() (a.insert(0, 0) == a) + " " + items(a));
show("insert at the end", @() items(a.insert(a.len(), "end")));
show("insert with a float index", @() items([1, 2].insert(1.7, "x")));
show("remove answers the element", @() a.remove(0) + " " + a.remove(a.len() - 1) + " " + items(a));
show("resize up with a fill", @() items([1].resize(3, "f")));
show("resize up without", @() items([1].resize(3)));
show("resize down", @() items([1, 2, 3, 4].resize(2)));
show("reverse answers the array", @() items([1, 2, 3].reverse()) + " " + items([].reverse()));
show("slice", @() items(a.slice(1)) + " " + items(a.slice(1, 3)) + " " + items(a.slice(-2)) + " " + items(a.slice(-3, -1)) + " " + items(a.slice(0, 0)) + " " + items(a.slice()));
show("tostring", @() a.tostring().slice(0, 8));
show("weakref", @() typeof a.weakref() + " " + a.weakref().ref().len());
show("clear answers the array", @() items([1, 2].clear()));

// map and apply give the function the item, then the index and the array when it takes them
local words = ["a", "bb", "ccc"];
show("map(item)", @() items(words.map(@(w) w.len())));
show("map(item, index)", @() items(words.map(@(w, i) i + w)));
show("map(item, index, array)", @() items(words.map(@(w, i, arr) arr.len() - i)));
show("map with this", @() items(words.map(function(w) { return this.len(); })));
show("map with varargs", @() items(words.map(function(...) { return vargv.len(); })));
show("map with a method", @() items([65, 66].map(@(c) c.tochar())));
// a native without a parameter count gets item, index and array, with the array as this
show("map with a native", @() items(["1", "2"].map("".tointeger)));
local squares = [1, 2, 3];
show("apply answers the array", @() (squares.apply(@(v) v * v) == squares) + " " + items(squares));
show("apply(item, index)", @() items([10, 20].apply(@(v, i) v + i)));
show("reduce", @() [1, 2, 3, 4].reduce(@(acc, v) acc + v) + " " + [1, 2, 3].reduce(@(acc, v) acc + v, 100) + " " + ["x"].reduce(@(acc, v) acc + v));
show("reduce of nothing", @() [].reduce(@(acc, v) acc + v) + " " + [].reduce(@(acc, v) acc + v, "start"));
show("filter(index, item)", @() items([5, 6, 7, 8].filter(@(i, v) i % 2 == 0 || v == 7)));
show("find", @() [1, "a", 2.0, null].find("a") + " " + [1, "a", 2.0].find(2) + " " + [1.0].find(1) + " " + [null].find(null) + " " + [1].find(3) + " " + [[]].find([]));

// sort: the language's order, or a function's; the function answers a number or a bool
show("sort answers the array", @() items([3, 1, 2].sort()));
show("sort mixed numbers", @() items([3, 1.5, -2, 0.5, 10].sort()));
show("sort strings", @() items(["pear", "Fig", "apple", "fig"].sort()));
show("sort with nulls", @() items([3, null, 1].sort()));
show("sort descending", @() items([3, 1, 2].sort(@(x, y) y <=> x)));
show("sort by a float result", @() items([3, 1, 2].sort(@(x, y) (x - y) * 0.5)));
show("sort by a bool result", @() items([3, 1, 2].sort(@(x, y) x > y)));
local people = [["ann", 3], ["bob", 1], ["cid", 3], ["dan", 1], ["eve", 2], ["fay", 3]];
show("sort keeps the heap's order among equals", @() items(people.sort(@(p, q) p[1] <=> q[1]).map(@(p) p[0])));
show("sort of one", @() items([7].sort(@(x, y) error)));
show("sort of mixed types", @() [1, "a"].sort());
show("sort with a bad result", @() [1, 2].sort(@(x, y) "no"));
show("sort with a throwing function", @() [1, 2].sort(function(x, y) { throw "cmp failed"; }));
show("sort with a function that throws a non-text", @() [1, 2].sort(function(x, y) { throw 5; }));
local shrinking = [1, 2, 3];
show("sort that resizes the array", @() shrinking.sort(function(x, y) { shrinking.pop(); return 0; }));

// errors
show("pop of nothing", @() [].pop());
show("top of nothing", @() [].top());
show("insert outside", @() [1].insert(2, 0));
show("insert before the start", @() [1].insert(-1, 0));
show("remove outside", @() [1].remove(1));
show("remove before the start", @() [1].remove(-1));
show("resize below zero", @() [1].resize(-1));
show("slice with wrong indexes", @() [1, 2].slice(2, 1));
show("slice out of range", @() [1, 2].slice(0, 3));
show("append()", @() [].append());
show("insert(\"0\", 1)", @() [].insert("0", 1));
show("extend(1)", @() [].extend(1));
show("map(1)", @() [1].map(1));
show("reduce with too few parameters", @() [1, 2].reduce(@(acc) acc));
show("filter that throws", @() [1].filter(function(i, v) { throw "filter stop"; }));
