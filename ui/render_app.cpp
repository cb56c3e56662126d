#include "ui/render_app.h"

#include <string>

#include "startup/startup.h"
#include "ui/command_line.h"
#include "ui/render_dlg.h"
#include "ui/settings.h"

namespace vesk {

const fw::MessageEntry CRenderApp::messageEntries[] = {
    fw::MapCommand(fw::ID_HELP, &CRenderApp::OnHelp),
};

const fw::MessageMap CRenderApp::messageMap{&fw::CommandTarget::messageMap, messageEntries};

const fw::MessageMap& CRenderApp::GetMessageMap() const { return messageMap; }

BOOL CRenderApp::InitInstance() {
    std::wstring error;
    const std::optional<StartOptions> options = ParseCommandLine(CommandLine(), error);
    if (!options) {
        const std::wstring text = L"Vesk: " + error;
        MessageBoxW(nullptr, text.c_str(), L"Vesk", MB_OK | MB_ICONERROR);
        // The framework's message loop ends at once, with this status.
        PostQuitMessage(2);
        return TRUE;
    }
    // Built before any window exists and released after the dialog's window
    // is gone, so that nothing renders or paints without a scene.
    InitScene();
    {
        CRenderDlg dialog;
        dialog.SetConverge(options->converge || ReadConvergeChoice().value_or(false));
        SetMainWindow(&dialog);
        dialog.DoModal();  // IDOK and IDCANCEL lead to the same end
        FreeScene();
    }
    return FALSE;
}

}  // namespace vesk
