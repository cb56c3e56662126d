// Device contexts: a wrapper of a raw device-context handle, and the two
// owners that obtain one for a window and give it back.
//
// DeviceContext does not own its handle; it is what drawing code takes.
// PaintDC begins painting when constructed and ends it when destroyed, for use
// in a paint handler (or to draw and validate outside one). ClientDC holds the
// device context of a window's whole client area, not clipped to any update
// region, from construction to destruction. Neither is copied or overridden.
#pragma once

#include <windows.h>

namespace vesk::fw {

class Window;

class DeviceContext {
public:
    explicit DeviceContext(HDC dc = nullptr) : dc_(dc) {}

    HDC Handle() const { return dc_; }

    COLORREF SetPixel(int x, int y, COLORREF colour) const { return ::SetPixel(dc_, x, y, colour); }
    bool DrawIcon(int x, int y, HICON icon) const { return ::DrawIcon(dc_, x, y, icon) != FALSE; }

protected:
    HDC dc_;
};

class PaintDC : public DeviceContext {
public:
    explicit PaintDC(const Window& window);
    ~PaintDC();
    PaintDC(const PaintDC&) = delete;
    PaintDC& operator=(const PaintDC&) = delete;

private:
    HWND hwnd_;
    PAINTSTRUCT paint_;
};

class ClientDC : public DeviceContext {
public:
    explicit ClientDC(const Window& window);
    ~ClientDC();
    ClientDC(const ClientDC&) = delete;
    ClientDC& operator=(const ClientDC&) = delete;

private:
    HWND hwnd_;
};

}  // namespace vesk::fw
