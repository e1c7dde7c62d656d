// The Windows tests' entry point.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    // msvcrt turns "\n" into "\r\n" on text-mode streams, and CTest reads the
    // test list from standard output: a stray CR would end up in the names.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A crash ends the test process with a failure (under Wine after its
    // debugger has printed a backtrace) instead of waiting in an error box
    // that nobody can close.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
