/*
 * Ties getting and giving back a window's device context to object lifetime; the window handle is
 * kept because both release calls need it.
 */
#include "framework/device_context.h"

#include "framework/window.h"

namespace vesk::fw {

PaintDC::PaintDC(const Window& window) : hwnd_(window.Handle()) { dc_ = BeginPaint(hwnd_, &paint_); }

PaintDC::~PaintDC() { EndPaint(hwnd_, &paint_); }

ClientDC::ClientDC(const Window& window) : hwnd_(window.Handle()) { dc_ = GetDC(hwnd_); }

ClientDC::~ClientDC() { ReleaseDC(hwnd_, dc_); }

}  // namespace vesk::fw
