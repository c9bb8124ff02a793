// Linked with one layer's whole library and the layers below it: it links
// only when that layer calls nothing above it.
int main() {}
