/* An enum whose values mix string, prefixed string, hex, octal and floating literals, then a
   comment and a lone directive. */
enum E { A = "s\x41\u00e9", B = @"v""q", C = 0x1F, D = 017, E = 1.5e3, };
/* c */ # p
