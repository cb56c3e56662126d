// The one application object; the framework's entry point starts it.
#include "ui/render_app.h"

vesk::CRenderApp theApp;
