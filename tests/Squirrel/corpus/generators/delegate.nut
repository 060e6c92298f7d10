// The generator default delegate and the rules of resume.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function counter(n) {
    for (local i = 0; i < n; i++) yield i;
    return "end";
}
local g = counter(2);
show("fresh", @() typeof g + " " + g.getstatus() + " " + g.tostring().slice(0, 12));
show("resumes", @() (resume g) + " " + (resume g) + " " + g.getstatus());
show("the return value", @() (resume g) + " " + g.getstatus());
show("resume of a dead generator", @() resume g);
local w = g.weakref();
show("weakref", @() typeof w + " " + (w.ref() == g));
show("getstatus(1)", @() g.getstatus(1));
function watcher() {
    yield ::watched.getstatus();
    yield resume ::watched;
}
::watched <- watcher();
show("running", @() resume ::watched);
show("resuming itself", @() resume ::watched);
show("after the error", @() ::watched.getstatus());
show("resume of a non generator", @() resume [1]);
show("a generator function with wrong arguments", @() counter());
function noYield() { if (false) yield; return 5; }
show("a generator that returns at once", function() { local q = noYield(); return (resume q) + " " + q.getstatus(); });
function thrower() { yield 1; throw "inside generator"; }
show("an error inside", function() { local q = thrower(); resume q; try { resume q; } catch (e) { return e + " " + q.getstatus(); } });
function guarded() {
    try { yield "in try"; throw "raised"; } catch (e) { yield "caught " + e; }
    yield "after";
}
show("try across yields", function() { local s = ""; foreach (v in guarded()) s += v + "|"; return s; });
show("foreach keys", function() { local s = ""; foreach (k, v in counter(3)) s += k + "=" + v + " "; return s; });
show("a dead generator in foreach", function() { local q = counter(0); resume q; local n = 0; foreach (v in q) n++; return n; });
class Tree {
    items = null;
    constructor() { items = [3, 1, 2]; }
    function walk() { foreach (v in items) yield v * 10; }
}
show("a method as generator", function() { local s = ""; foreach (v in Tree().walk()) s += v + " "; return s; });
show("generators are not cloned", @() clone counter(1));
