// The blob library's global helpers: bit casts between integers and floats, and byte swaps.
print("castf2i: " + castf2i(1.0) + " " + castf2i(-2.0) + " " + castf2i(0) + " " + castf2i(0.1) + "\n");
print("casti2f: " + casti2f(1065353216) + " " + casti2f(0x40490FDB) + " " + casti2f(0) + " " + casti2f(0xC0000000) + "\n");
print("round trip: " + casti2f(castf2i(123.5)) + "\n");
// swap2 works on the low 16 bits as a signed value and keeps what it shifts up
print("swap2: " + swap2(0x1234) + " " + swap2(0x0001) + " " + swap2(0xFF00) + " " + swap2(0x10000) + "\n");
print("swap4: " + swap4(0x12345678) + " " + swap4(1) + " " + swap4(0xFF) + " " + swap4(-1) + "\n");
print("swapfloat twice: " + swapfloat(swapfloat(2.5)) + " once: " + castf2i(swapfloat(1.0)) + "\n");
foreach (name, f in { casti2f = casti2f, swap2 = swap2, swapfloat = swapfloat })
    try { f("7"); } catch (e) { print(name + "(\"7\"): " + e + "\n"); }
try { swap4(); } catch (e) { print("swap4(): " + e + "\n"); }
