// morvfind: finds every catalogued copy of a file.
int main() { return 0; }
