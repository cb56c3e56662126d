// A scratch folder for running vesk-render as a script would, and what a run
// left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vesk {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

class VeskRenderTest : public ::testing::Test {
protected:
    VeskRenderTest() {
        char pattern[] = "/tmp/vesk-render-test-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~VeskRenderTest() override { fs::remove_all(dir); }

    // prefix: a command that runs vesk-render, such as "timeout 2".
    Outcome Start(const std::string& args, const std::string& prefix = "") {
        const std::string command =
            "cd '" + dir.string() + "' && " + prefix + " " VESK_RENDER_PATH " " + args + " >out.txt 2>err.txt";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read("out.txt"), Read("err.txt")};
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Files other than the captured output.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const auto name = e.path().filename().string();
            if (name != "out.txt" && name != "err.txt") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

}  // namespace vesk
