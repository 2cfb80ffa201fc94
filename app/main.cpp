// The lantrel process entry.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("lantrel: the application shell is not built yet\n", stderr);
    return 0;
}
