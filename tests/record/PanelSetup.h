#pragma once

// The recording panel as the program shows it, for tests that drive it with
// real input on a display of their own: the program's look and texts, the
// settings it starts with, and a stop whose recording must be saved.

#include "AppSettings.h"
#include "Capture.h"
#include "LanguageText.h"
#include "RealInput.h"
#include "ScreenRecordWidget.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace PanelSetup {

// The program's style sheet and English texts; recordings of all sound go
// to the folder, the panel stays up while recording, and the engine runs.
inline void prepare(const QString &savePath)
{
    QFile qss(":/stylesheet.qss");
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    setLanguage(2);
    writeSetting("Record/hide", 0);
    writeSetting("Other/SavePath", savePath);
    writeSetting("Other/AUDIO_FROM", 3);
    Capture::instance();
}

// Shows the panel at the size the main window gives it.
inline void show(ScreenRecordWidget *panel)
{
    panel->resize(940, 560);
    panel->show();
}

// Stops the recording with the input, then waits for the stop's outcome,
// which must be the saved file; a failure box would only hold the test up.
inline void stopAndExpectSaved(ScreenRecordWidget *panel, const std::function<bool()> &stopInput,
                               QString *file = nullptr)
{
    QSignalSpy saved(panel, &ScreenRecordWidget::recordingSaved);
    QSignalSpy failed(panel, &ScreenRecordWidget::recordingFailed);
    RealInput::closeFailureBoxes(panel);
    QVERIFY(stopInput());
    QTRY_VERIFY_WITH_TIMEOUT(saved.size() + failed.size() > 0, 60000);
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(0).toString()));
    QCOMPARE(saved.size(), 1);
    if (file)
        *file = saved.first().at(0).toString();
}

} // namespace PanelSetup
