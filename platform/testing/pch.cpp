// Built only to produce the precompiled header the test suites share.
int main() { return 0; }
