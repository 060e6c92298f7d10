// The system library entries scripts see: clock, time and date.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
show("clock", @() typeof clock() + " " + (clock() >= 0));
local t = time();
show("time", @() typeof t + " " + (t > 1600000000));
// date(time, 'u') is in UTC; its fields, with the month from 0 and the week day from Sunday as 0
foreach (when in [0, 951782400, 1234567890, -86400, 4102444800]) {
    local d = date(when, 'u');
    show("date(" + when + ", 'u')", @() d.year + "-" + d.month + "-" + d.day + " " + d.hour + ":" + d.min + ":" + d.sec + " wday " + d.wday + " yday " + d.yday + " fields " + d.len());
}
local fields = [];
foreach (k, v in date(0, 'u')) fields.append(k);
show("field order", @() fields.reduce(@(a, b) a + " " + b));
show("local date", @() typeof date().year + " " + typeof date(0).hour + " " + date(0, 'l').len());
show("a float time", @() date(86400.7, 'u').day);
show("date(\"x\")", @() date("x"));
show("date(1, 2, 3) is local", @() date(1, 2, 3).len());
show("time(1)", @() time(1));
