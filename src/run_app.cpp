// The process entry: everything happens in the application's start-up.
#include "app/ui/app_main.h"

int main(int argc, char** argv) {
    return lumetra::AppMain::main(argc, argv);
}
