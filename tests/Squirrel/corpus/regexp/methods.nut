// The regexp class: each method with its arguments, and the pattern syntax.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function range(r) { return r == null ? "null" : r.begin + ".." + r.end; }
function ranges(a) {
    if (a == null) return "null";
    local s = "";
    foreach (r in a) s += range(r) + " ";
    return s;
}
local re = regexp("(\\d+)-(\\d+)");
show("typeof", @() typeof re + " " + type(re));
show("subexpcount", @() re.subexpcount() + " " + regexp("abc").subexpcount() + " " + regexp("(a)(?:b)(c(d))").subexpcount());
show("match is whole text", @() re.match("12-34") + " " + re.match("12-34x") + " " + re.match("x12-34") + " " + re.match(""));
show("search", @() range(re.search("ab 12-34 cd")) + " " + range(re.search("none")));
show("search from a start", @() range(re.search("1-2 and 3-4", 1)) + " " + range(re.search("1-2 and 3-4", 8)) + " " + range(re.search("1-2", 3)));
show("capture", @() ranges(re.capture("x 10-200 y")));
show("capture from a start", @() ranges(re.capture("1-2 33-44", 3)));
show("capture without a match", @() ranges(re.capture("nothing")));
show("a group that took no part", @() ranges(regexp("(a)|(b)").capture("b")));
show("an empty group", @() ranges(regexp("x(a*)y").capture("__xy")));
show("search result fields", function() { local r = re.search("5-6"); local k = []; foreach (n, v in r) k.append(n); k.sort(); return k[0] + " " + k[1]; });
show("match(1)", @() re.match(1));
show("search()", @() re.search());
show("capture(\"x\", \"1\")", @() re.capture("x", "1"));
show("regexp(1)", @() regexp(1));
show("regexp()", @() regexp());

// classes: \w takes letters, digits and the underscore
foreach (pair in [["\\w+", "  snake_case_2 "], ["\\W+", "ab, cd"], ["\\d+", "x123y"], ["\\D+", "12ab34"], ["\\s+", "a \t\n b"],
                  ["\\S+", "  xy  "], ["\\a+", "12ab34"], ["\\A+", "ab12cd"], ["\\x+", "zzBEEF12!"], ["\\X+", "BEEFzz"],
                  ["\\l+", "ABcdEF"], ["\\u+", "abCDef"], ["\\p+", "ab,.;cd"], ["\\P+", ",;ab,"], ["\\c+", "a\t\nb"], ["\\C+", "\t\tab"],
                  ["[\\w.]+", "mail.name_1@x"], ["[^\\d]+", "12ab34"], ["[a-c]+", "xxabcabd"], ["[-a]+", "x-a-y"], ["[x\\]]+", "a]x]b"]])
    show(pair[0], @() range(regexp(pair[0]).search(pair[1])));
// anchors, alternatives, repeats, balanced pairs and literal characters
foreach (pair in [["^ab", "abab"], ["^ab", "xab"], ["ab$", "abab"], ["a^b", "a^b"], ["a$b", "a$b"], ["cat|dog", "hotdog"], ["a|b|c", "xxc"],
                  ["colou?r", "colour"], ["a{2}", "caaat"], ["a{2,}", "caaaat"], ["a{1,2}", "caaat"], ["a{3,1}", "aaaa"], ["(ab)+", "xababx"],
                  ["\\mab", "x a(b) ab"], ["\\m()", "f(a(b)c) d"], ["\\m()", "f(a(b c"], ["*", "a*b"], ["+x", "1+x"], ["a.c", "a\nc"],
                  ["\\.", "a.b"], ["\\t", "a\tb"], ["\\bcat", "concat cat"], ["\\Bcat", "cat concat"]])
    show(pair[0], @() range(regexp(pair[0]).search(pair[1])));
