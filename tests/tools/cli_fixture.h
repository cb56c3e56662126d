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
#include <sstream>
#include <string>
#include <vector>

#include "tools/render_modes.h"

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

    // Runs a shell command line in the test's folder, its stderr captured.
    Outcome Run(const std::string& line) {
        const std::string command = "cd '" + dir.string() + "' && " + line + " 2>err.txt";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read("out.txt"), Read("err.txt")};
    }
    // Runs vesk-render: `before` is shell run ahead of it (a umask, a ulimit),
    // `streams` the redirection of its standard output.
    Outcome Start(const std::string& args, const std::string& before = "", const std::string& streams = ">out.txt") {
        return Run(before + " " VESK_RENDER_PATH " " + args + " " + streams);
    }
    // Runs vesk-render's command line (words apart by spaces, no shell) in
    // this process, in the test's folder, its standard output and error
    // captured: for a run refused before it renders, which installs no
    // handler and shows what a process shows, without starting one.
    Outcome RunHere(const std::string& args) {
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string word; in >> word;) words.push_back(word);
        const fs::path back = fs::current_path();
        fs::current_path(dir);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = tool::RunCommandLine(words, "");
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        fs::current_path(back);
        return {status, std::move(out), std::move(err)};
    }
    // Starts vesk-render in the test's folder without waiting for it, under
    // `before` (a program that runs it, such as strace) when given.
    pid_t Spawn(const std::string& args, const std::string& before = "") {
        const std::string command = "cd '" + dir.string() + "' && exec " + before + " " VESK_RENDER_PATH " " + args;
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(127);
        }
        return child;
    }
    // Waits for the leftovers to number `count`, long enough for a pass under the sanitizers on a busy machine.
    void AwaitLeftovers(std::size_t count) {
        for (int i = 0; i < 3000 && Leftovers().size() < count; ++i) usleep(10000);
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
