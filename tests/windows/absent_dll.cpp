// A DLL that is built but never put where Windows looks for it: the program
// that imports it cannot start (see cannot_start.cpp).
extern "C" __declspec(dllexport) int VeskAbsent() { return 0; }
