// Placeholder entry until the main window lands.
#include <cstdio>
int main() {
    std::puts("Ombrelis: the main window is not built yet.");
    return 1;
}
