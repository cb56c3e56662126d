// The program's entry point. Kept out of the framework library so that the
// linker always takes it (the C runtime's reference to wWinMain comes after
// the libraries in the link) and so that test programs, which have their own
// main, do not get it. The wide entry point (a program linked with
// -municode), so that the command line arrives as typed: the narrow one is
// the ANSI code page's rendering of it, where a letter the code page lacks
// becomes its nearest ASCII letter or "?".
#include <windows.h>

#include "framework/application.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
    return vesk::fw::RunApplication(instance, previous, commandLine, show);
}
