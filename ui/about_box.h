// The About box (dialog 100): the icon, the name and version, and OK. Run
// without a parent, so that the main window owns it and takes no input while
// it is open. Everything it does is the framework dialog's own handling.
#pragma once

#include "framework/dialog.h"
#include "ui/resource.h"

namespace vesk {

class CAboutBox : public fw::Dialog {
public:
    CAboutBox() : fw::Dialog(IDD_ABOUTBOX) {}
};

}  // namespace vesk
