// vesk-render: the headless renderer. Its command line is RunCommandLine's
// (render_modes.h), which picks the exact run, the parallel run or the merge
// of partial runs; here is what the process adds around it.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/messages.h"
#include "tools/output_set.h"
#include "tools/render_modes.h"

int main(int argc, char** argv) {
    vesk::tool::OccupyClosedStandardStreams();
    // A limit met on the way (memory, a thread) is one line and exit 1, as a
    // failed write is; the outputs are written only at the end, so the old
    // ones stay.
    try {
        return vesk::tool::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), VESK_VERSION);
    } catch (const std::bad_alloc&) {
        return vesk::tool::Fail(1, "out of memory");
    } catch (const std::exception& e) {
        return vesk::tool::Fail(1, e.what());
    }
}
