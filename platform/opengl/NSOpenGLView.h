#pragma once

#include "AppKitGeometry.h"

#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <mutex>
#include <vector>

typedef uint32_t NSOpenGLPixelFormatAttribute;
enum : NSOpenGLPixelFormatAttribute {
    NSOpenGLPFADoubleBuffer = 5,
    NSOpenGLPFADepthSize = 12,
    NSOpenGLPFASampleBuffers = 55,
    NSOpenGLPFASamples = 56,
    NSOpenGLPFAMultisample = 59,
    NSOpenGLPFAOpenGLProfile = 99,
};
enum : NSOpenGLPixelFormatAttribute {
    NSOpenGLProfileVersionLegacy = 0x1000,
    NSOpenGLProfileVersion3_2Core = 0x3200,
};

typedef int NSOpenGLContextParameter;
enum : NSOpenGLContextParameter {
    NSOpenGLContextParameterSwapInterval = 222,
    NSOpenGLContextParameterSurfaceOpacity = 236,
};

// A zero-terminated attribute list read into a Qt surface format.
class NSOpenGLPixelFormat
{
public:
    explicit NSOpenGLPixelFormat(const NSOpenGLPixelFormatAttribute *attributes);
    std::vector<NSOpenGLPixelFormatAttribute> attributes() const { return m_attributes; }
    QSurfaceFormat surfaceFormat() const { return m_format; }

private:
    std::vector<NSOpenGLPixelFormatAttribute> m_attributes;
    QSurfaceFormat m_format;
};

class NSOpenGLView;

// The view's context as the Cocoa code sees it: a lock that serialises
// uploads with drawing (the CGL context lock), the context parameters, and
// making current. The GL context itself is the widget's and exists from the
// widget's first show; until then isReady() is false.
class NSOpenGLContext
{
public:
    NSOpenGLContext(NSOpenGLView *view, const NSOpenGLPixelFormat &format);

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // Only on the widget's (GUI) thread, and only once the widget has a
    // context.
    bool makeCurrentContext();
    bool isReady() const;
    void flushBuffer();

    void setValues(const int *values, NSOpenGLContextParameter parameter);
    int value(NSOpenGLContextParameter parameter) const;
    NSOpenGLPixelFormat pixelFormat() const { return m_format; }

private:
    NSOpenGLView *m_view;
    NSOpenGLPixelFormat m_format;
    std::recursive_mutex m_mutex;
    int m_swapInterval = 1;
    int m_surfaceOpacity = 1;
};

// An OpenGL view: a QOpenGLWidget whose frame is given in Cocoa terms and
// whose drawing reaches drawRect on the GUI thread. prepareOpenGL runs once
// the GL context exists, with it current.
class NSOpenGLView : public QOpenGLWidget, protected QOpenGLExtraFunctions
{
    Q_OBJECT
public:
    explicit NSOpenGLView(NSRect frame = NSMakeRect(0, 0, 100, 100), QWidget *parent = nullptr);
    ~NSOpenGLView() override;

    NSOpenGLPixelFormat *pixelFormat() const { return m_pixelFormat; }
    // Takes the pixel format; only before the first show.
    void setPixelFormat(NSOpenGLPixelFormat *format);
    NSOpenGLContext *openGLContext() const { return m_context; }
    // Takes the context.
    void setOpenGLContext(NSOpenGLContext *context);

    NSRect frame() const;
    void setFrame(NSRect frame);
    NSRect bounds() const;

    bool wantsBestResolutionOpenGLSurface() const { return m_bestResolution; }
    void setWantsBestResolutionOpenGLSurface(bool on) { m_bestResolution = on; }
    bool wantsLayer() const { return m_wantsLayer; }
    void setWantsLayer(bool on) { m_wantsLayer = on; }

    // The context's surface opacity, as OpenGL views report it.
    bool isOpaque() const;

protected:
    virtual void prepareOpenGL() {}
    virtual void drawRect(NSRect dirtyRect) {}
    virtual void clearGLContext() {}

    void initializeGL() override;
    void paintGL() override;

private:
    NSOpenGLPixelFormat *m_pixelFormat = nullptr;
    NSOpenGLContext *m_context = nullptr;
    bool m_bestResolution = false;
    bool m_wantsLayer = false;
    bool m_glReady = false;
};
