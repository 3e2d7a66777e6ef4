#include "AppSettings.h"
#include "AppShutdown.h"
#include "LanguageText.h"
#include "MainWindow.h"

#include "HotKeyHelper.h"
#include "MRRecordManager.h"
#include "OCinterface.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>

namespace {

// The lock lives in the per-user runtime folder: the temporary folder is shared
// by every user of the machine, and a lock there would let one user's instance
// keep another user from starting the program.
QString lockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return info.absoluteFilePath();
    }
    return QDir::tempPath();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // From here on a logout or a kill request ends the program the way its
    // close button does, so a running recording is finished and saved.
    AppShutdown::instance()->installSignalHandlers();

    HotKeyHelper::instance();

    QFont font(QStringLiteral("微软雅黑"), 9);
    QApplication::setFont(font);

    QFile qss(QStringLiteral(":/stylesheet.qss"));
    if (qss.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = qss.readAll();
        app.setStyleSheet(QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size())))));
        qss.close();
    } else {
        QMessageBox::warning(nullptr, langText(QStringLiteral("Sundry"), QStringLiteral("title")),
                             langText(QStringLiteral("Sundry"), QStringLiteral("qsswarning")), QMessageBox::Ok);
        return -1;
    }

    const QString settingsPath = QStringLiteral("%1/%2").arg(settingsDir(), QStringLiteral("ScreenRecord.ini"));
    if (!QFile::exists(settingsPath)) {
        {
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Record/hide"), 1);
        }
        makeOwnerWritableFile(settingsPath);
    }

    QLockFile lock(QDir(lockFolder()).absoluteFilePath(QStringLiteral("ScreenRecord.lock")));
    if (!lock.tryLock(100))
        return -1;
    // Only now is it sure that no other copy is recording: what is left of
    // the recorder in the sound server is a killed run's, and the user's
    // sound should not wait for the next recording to come back.
    MRRecordManager::removeLeftovers();

    if (argc == 2) {
        if (setLanguageByCode(argv[1]))
            setLanguage(0);
    } else {
        setLanguage(0);
    }

    auto *window = new MainWindow(nullptr);
    window->show();
    window->startDelayedInit();

    const int result = app.exec();

    delete window;
    // The sound devices a recording switched stay switched in the sound
    // server after we are gone: give the user's own back, however the event
    // loop ended.
    OCinterface::instance()->restoreAudioDevices();
    HotKeyHelper::instance();
    HotKeyHelper::release();

    const int status = result == -1 ? -1 : currentLanguage();
    lock.unlock();
    return status;
}
