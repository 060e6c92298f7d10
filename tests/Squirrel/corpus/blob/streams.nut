// Blobs as streams: the position, the three seek origins, reads that run past the end, and what each
// stream method answers.
local b = blob(2.9);
print("made from a float: len " + b.len() + " bytes " + b[0] + "," + b[1] + " tell " + b.tell() + " eos " + b.eos() + "\n");
print("writen answers " + b.writen(7, 'b') + ", flush answers " + b.flush() + "\n");
print("after one byte: len " + b.len() + " tell " + b.tell() + " eos " + b.eos() + "\n");
b.writen(0x01020304, 'i');
print("writing past the end grows it: len " + b.len() + " tell " + b.tell() + " eos " + b.eos() + "\n");

// seek: 'b' from the start (the default), 'c' from the position, 'e' from the end; 0 or -1
foreach (step in [[0, 'b'], [2, 'c'], [-1, 'e'], [-5, 'e'], [0, 'e'], [1, 'e'], [-6, 'e'], [3, 'b'], [9, 'b'], [-9, 'c']]) {
    local before = b.tell();
    print("seek(" + step[0] + ", '" + step[1].tochar() + "') from " + before + ": " + b.seek(step[0], step[1]) + " -> " + b.tell() + "\n");
}
try { b.seek(0, 'x'); } catch (e) { print("bad origin: " + e + "\n"); }

// reads past the end: a typed read needs all its bytes, readblob takes what is left
b.seek(3);
try { b.readn('i'); } catch (e) { print("readn of 4 with 2 left: " + e + " (tell " + b.tell() + ")\n"); }
b.seek(3);
local rest = b.readblob(100);
print("readblob(100) with 2 left: " + rest.len() + " bytes " + rest[0] + "," + rest[1] + " tell " + b.tell() + "\n");
try { b.readblob(1); } catch (e) { print("readblob at the end: " + e + "\n"); }
try { b.readn('c'); } catch (e) { print("readn at the end: " + e + "\n"); }
b.seek(0);
print("readblob(0): ");
try { b.readblob(0); print("no error\n"); } catch (e) { print(e + "\n"); }

// every width reads back what was written, with its sign
local w = blob();
foreach (pair in [[-1, 'c'], [-1, 'b'], [-1, 's'], [-1, 'w'], [-1, 'i'], [-1, 'l'], [0.1, 'f'], [0.1, 'd'], [3, 'f']])
    w.writen(pair[0], pair[1]);
w.seek(0);
local back = "";
foreach (t in ['c', 'b', 's', 'w', 'i', 'l', 'f', 'd', 'f']) back += w.readn(t) + " ";
print("typed values: " + back + "(" + w.len() + " bytes)\n");
try { w.writen(1, 'q'); } catch (e) { print("writen bad format: " + e + "\n"); }
try { w.writen("1", 'b'); } catch (e) { print("writen of a string: " + e + "\n"); }
try { w.readn('x'); } catch (e) { print("readn bad format: " + e + "\n"); }

// writeblob answers the bytes written; a blob can append itself
local small = blob(3);
print("writeblob answers " + small.writeblob(small) + ", len " + small.len() + "\n");
try { small.writeblob("text"); } catch (e) { print("writeblob of a string: " + e + "\n"); }

// indexing: numbers only, inside the stream
local idx = blob(3);
idx[1.7] = 300;
print("float index and a byte that wraps: " + idx[1] + " " + idx[1.2] + "\n");
foreach (bad in [@() idx[3], @() idx[-1], @() idx["x"], function() { idx[5] = 1; }, function() { idx[0] = "a"; }, function() { idx["k"] = 1; }])
    try { bad(); print("no error\n"); } catch (e) { print("index error: " + e + "\n"); }
print("a method is still a member: " + typeof idx.len + "\n");

// iteration walks the bytes; an empty blob has nothing the iteration may name
local walked = "";
foreach (i, v in blob(3)) walked += i + ":" + v + " ";
print("foreach: " + walked + "\n");
try { foreach (v in blob()) print("never\n"); } catch (e) { print("empty blob: " + e + "\n"); }

// swaps work on whole words and leave the rest
local odd = blob();
foreach (v in [1, 2, 3, 4, 5]) odd.writen(v, 'b');
odd.swap2();
local s2 = "";
foreach (v in odd) s2 += v + " ";
odd.swap4();
local s4 = "";
foreach (v in odd) s4 += v + " ";
print("swap2: " + s2 + "swap4: " + s4 + "\n");

// clones copy the bytes and start at the beginning
odd.seek(3);
local c = clone odd;
print("clone: len " + c.len() + " tell " + c.tell() + " typeof " + typeof c + " same " + (c == odd) + "\n");
