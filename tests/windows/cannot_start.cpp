// Imports a function of a DLL that is not beside it nor on the search path,
// so the loader ends it before main: the way a test process fails when it
// cannot start.
extern "C" __declspec(dllimport) int VeskAbsent();

int main() { return VeskAbsent(); }
