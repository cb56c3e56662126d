/*
 * Tracks the current application through a pointer that constructors set and destructors restore,
 * and runs its InitInstance, then the message loop.
 */
#include "framework/application.h"

namespace vesk::fw {
namespace {

// Constant-initialised, so it is null before any namespace-scope Application constructor runs.
Application* current = nullptr;

}  // namespace

Application::Application() : previous_(current) { current = this; }

Application::~Application() {
    if (current == this) current = previous_;
}

Application* Application::Current() { return current; }

BOOL Application::InitInstance() { return FALSE; }

void Application::OnHelp() {}

int RunApplication(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    Application* app = Application::Current();
    if (app == nullptr) return 0;
    app->SetCommandLine(commandLine);
    if (!app->InitInstance()) return 0;
    MSG message;
    // GetMessageW gives 0 for WM_QUIT but -1 on failure; > 0 stops on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}

}  // namespace vesk::fw
