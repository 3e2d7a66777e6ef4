#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Shows the dashed frame around the recorded area while recording. The
// frame lies just outside the area so it never appears in the recording.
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
    QRect frameArea() const { return m_area; }
    QWidget *frameWindow() const;

signals:
    void areaChanged(int x, int y, int width, int height);

private:
    class FrameWindow;
    FrameWindow *m_window = nullptr;
    QRect m_area;
};
