// The application: builds the scene, runs the render dialog modally and
// releases the scene once the dialog's window is gone; then the program ends.
#pragma once

#include "framework/application.h"

namespace vesk {

class CRenderApp : public fw::Application {
public:
    CRenderApp() = default;

    // Returns FALSE: the program has nothing left to do when the dialog ends.
    BOOL InitInstance() override;

protected:
    const fw::MessageMap& GetMessageMap() const override;
    static const fw::MessageEntry messageEntries[];
    static const fw::MessageMap messageMap;
};

}  // namespace vesk
