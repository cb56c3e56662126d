#include "ui/render_app.h"

#include "startup/startup.h"
#include "ui/render_dlg.h"

namespace vesk {

const fw::MessageEntry CRenderApp::messageEntries[] = {
    fw::MapCommand(fw::ID_HELP, &CRenderApp::OnHelp),
};

const fw::MessageMap CRenderApp::messageMap{&fw::CommandTarget::messageMap, messageEntries};

const fw::MessageMap& CRenderApp::GetMessageMap() const { return messageMap; }

BOOL CRenderApp::InitInstance() {
    // Built before any window exists and released after the dialog's window
    // is gone, so that nothing renders or paints without a scene.
    InitScene();
    {
        CRenderDlg dialog;
        SetMainWindow(&dialog);
        dialog.DoModal();  // IDOK and IDCANCEL lead to the same end
        FreeScene();
    }
    return FALSE;
}

}  // namespace vesk
