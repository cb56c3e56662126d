// The program's entry point. Kept out of the framework library so that the
// linker always takes it (the C runtime's reference to WinMain comes after
// the libraries in the link) and so that test programs, which have their own
// main, do not get it.
#include <windows.h>

#include "framework/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    return vesk::fw::RunApplication(instance, previous, commandLine, show);
}
