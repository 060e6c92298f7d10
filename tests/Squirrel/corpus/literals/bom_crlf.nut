print("bom skipped\n");
print("crlf " + __LINE__ + "\n");
