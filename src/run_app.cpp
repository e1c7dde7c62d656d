// The launcher: prepares the process and hands over to the application.
#include "app/meta.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: lumetra [-h]\n");
            return 0;
        }
    }
    std::printf("%s %s\n", lumetra::APP_TITLE, lumetra::APP_VERSION);
    return 0;
}
