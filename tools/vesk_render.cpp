// vesk-render: the headless renderer. Reads the command line and hands it to
// the run of its mode (render_modes.h): the exact run, the parallel run or the
// merge of partial runs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/messages.h"
#include "tools/output_set.h"
#include "tools/render_modes.h"
#include "tools/render_options.h"

namespace {

using namespace vesk::tool;

int Main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "merge") return RunMerge(std::vector<std::string>(argv + 2, argv + argc));
    const ParseResult parsed = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help || options.version) {
        const std::string text = options.help ? UsageText() : "vesk-render " VESK_VERSION "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            return Fail(1, std::string("cannot write to standard output: ") + std::strerror(errno));
        return 0;
    }
    return options.mode == RenderMode::Parallel ? RunParallel(options) : RunExact(options);
}

}  // namespace

int main(int argc, char** argv) {
    OccupyClosedStandardStreams();
    // A limit met on the way (memory, a thread) is one line and exit 1, as a
    // failed write is; the outputs are written only at the end, so the old
    // ones stay.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(1, "out of memory");
    } catch (const std::exception& e) {
        return Fail(1, e.what());
    }
}
