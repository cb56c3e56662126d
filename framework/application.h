// Application: the program as an object, and its start-up.
//
// A program defines exactly one object of a class derived from Application,
// at namespace scope; constructing it makes it the current application. The
// framework's entry point then calls InitInstance, which a user overrides to
// do the program's work. If InitInstance returns FALSE the program ends at
// once with status 0; if TRUE, the framework runs a message loop until
// WM_QUIT and ends with its exit code.
//
// The command line that the entry point was given (without the program's
// name), in UTF-16 as typed, is CommandLine(), for InitInstance to read.
//
// The main window link names the program's top-level window: dialogs run
// without a parent are owned by it, and the link is dropped when that window
// is destroyed. Commands that no window's map takes are offered to the
// application's map; ID_HELP is the standard Help command, for OnHelp.
#pragma once

#include <windows.h>

#include "framework/message_map.h"

namespace vesk::fw {

class Window;

inline constexpr UINT ID_HELP = 0xE146;

class Application : public CommandTarget {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The most recently constructed application that still exists.
    static Application* Current();

    virtual BOOL InitInstance();

    const wchar_t* CommandLine() const { return commandLine_; }
    void SetCommandLine(const wchar_t* commandLine) { commandLine_ = commandLine != nullptr ? commandLine : L""; }

    Window* MainWindow() const { return mainWindow_; }
    void SetMainWindow(Window* window) { mainWindow_ = window; }

    // The standard help handler. This framework carries no help viewer, so it
    // does nothing; a program with help content overrides it.
    virtual void OnHelp();

private:
    Window* mainWindow_ = nullptr;
    const wchar_t* commandLine_ = L"";
    Application* previous_;
};

// The start-up that the entry point hands its arguments to.
int RunApplication(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

}  // namespace vesk::fw
