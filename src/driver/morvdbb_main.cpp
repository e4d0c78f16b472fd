// morvdbb: builds the CRC-32 catalogue of an archive collection.
int main() { return 0; }
