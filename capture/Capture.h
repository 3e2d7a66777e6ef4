#pragma once

#include <QColor>
#include <QString>

class CapturePrivate;

// An area of the primary screen in logical pixels, origin top left. A window
// picked at a scale factor may begin or end inside a logical pixel: the area
// keeps such fractions, so that it names exactly the window's pixels.
struct CaptureArea
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The recording engine as the rest of the application sees it. Setters store
// the options; start, pause and stop only post to the engine's worker thread
// and return at once. The outcome of each stop arrives as the engine's signal
// recordingSaved(filePath) or recordingFailed(reason), see engine().
class Capture
{
public:
    static Capture *instance();

    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    bool checkPermission();
    void requestPermission();
    void prepareAudioDevice(const QString &mic, const QString &out);

    void setRecordMode(int mode);
    void setAudioSource(int source);
    void setImageQuality(int quality);
    void setRecordFormat(int format);
    void setArea(const CaptureArea &area);
    void setRecordMouse(bool record);
    void setClickEffect(bool effect);
    void setSavePath(const QString &path);

    // Accepted and ignored: the recording has no such effects.
    void setMouseMove(bool on);
    void setClickSound(bool on);
    void setHighLight(bool on);
    void setMoveColor(const QColor &color);
    void setHighLightColor(const QColor &color);
    void setLeftClickColor(const QColor &color);
    void setRightClickColor(const QColor &color);

    void switchRecordType();

    void start();
    // Before a resume: the recorder's sound devices are looked up again by
    // name (made again after the sound server restarted, the stacked output
    // moved to an output the user chose meanwhile); a source that is gone is
    // told at the stop as missing from that segment on.
    void refreshRouting();
    void pause();
    void stop();
    // Called as the countdown before a start begins: the first segment's
    // runs are started then and wait, so the start records at once, as a
    // resume does. A start that does not come is called off.
    void prepareStart();
    void cancelStart();

    // The object on the worker thread that emits recordingSaved and
    // recordingFailed.
    CapturePrivate *engine() const { return d; }

    // Joins the segments that an earlier run of the program left behind
    // (killed, or its join failed) into the save folder; the engine answers
    // with leftoverSaved or leftoverKept for each. Only the first call in a
    // run does anything.
    void recoverLeftovers();

    // Ends a running recording and waits for it to be saved: as long as that
    // takes when budgetMs is negative, else at most budgetMs, after which the
    // join is given up and its segments kept for the next start. Events other
    // than user input keep running meanwhile. instance() adds it as the first
    // exit hook of AppShutdown; true when the recording was finished.
    bool finishBeforeQuit(int budgetMs = -1);

private:
    CapturePrivate *d;
};
