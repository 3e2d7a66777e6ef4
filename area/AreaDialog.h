#pragma once

#include <QObject>
#include <QRect>

class CaptureAreaTopDialog;
class NSPanel;
class NSWindowController;
class QWidget;

// Shows the dashed frame around the recorded area while recording. The
// frame lies just outside the area so it never appears in the recording. The
// frame view, its transparent panel and the panel's controller stay for the
// life of the process.
class AreaDialog : public QObject
{
    Q_OBJECT

public:
    AreaDialog();
    ~AreaDialog() override;

    void show();
    void hide();
    // The recorded area in Qt coordinates of the primary screen.
    void setShowFrame(int x, int y, int width, int height);

    bool isFrameVisible() const;
    CaptureAreaTopDialog *frameView() const { return m_view; }
    // The transparent panel that holds the frame.
    QWidget *frameWindow() const;

signals:
    // Declared for the panel; the frame takes no mouse input, so it is
    // never emitted.
    void areaChanged(int x, int y, int width, int height);

private:
    CaptureAreaTopDialog *m_view = nullptr;
    NSPanel *m_panel = nullptr;
};
