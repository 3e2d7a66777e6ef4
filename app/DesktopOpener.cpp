/*
 * Opens folders and web addresses through QDesktopServices. If that fails, it reshapes a
 * MyMessageBox into a notice: translated title and body with English fallbacks, the path or
 * address shown selectable, and btnBack left as the only button, renamed OK. No box appears once
 * the application is quitting.
 */
#include "DesktopOpener.h"

#include "AppShutdown.h"
#include "LanguageText.h"
#include "MyMessageBox.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace {

// Language files copied out by an older version lack these keys.
QString messageText(const QString &key, const char *english)
{
    // An empty lookup, whether the key is missing or its text is blank, falls back to the English
    // text.
    const QString text = langText(QStringLiteral("MessageBox"), key);
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

} // namespace

bool DesktopOpener::openFolder(const QString &folder)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return true;
    qDebug() << "打开失败" << folder;
    tellFailure(QStringLiteral("openFolderFailBody"),
                QStringLiteral("No program was found to open the folder. You can open it yourself:"),
                QDir::toNativeSeparators(folder));
    return false;
}

bool DesktopOpener::openAddress(const QUrl &address)
{
    if (QDesktopServices::openUrl(address))
        return true;
    qDebug() << "打开失败" << address;
    tellFailure(QStringLiteral("openLinkFailBody"),
                QStringLiteral("No program was found to open the web page. You can open this address in a browser:"),
                address.toString());
    return false;
}

void DesktopOpener::tellFailure(const QString &bodyKey, const QString &fallback, const QString &what)
{
    // A program on its way out asks nothing more.
    if (AppShutdown::instance()->isQuitting())
        return;
    MyMessageBox box(0, nullptr);
    box.setObjectName(QStringLiteral("openFailedBox"));
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelTitle")))
        label->setText(messageText(QStringLiteral("openFailTitle"), "Cannot open"));
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelBody"))) {
        // The fallback passes through UTF-8 to fit messageText's const char* parameter. The
        // message and the path or address go on separate lines.
        label->setText(messageText(bodyKey, fallback.toUtf8().constData()) + QLatin1Char('\n') + what);
        label->setWordWrap(true);
        label->setContentsMargins(30, 0, 30, 0);
        label->setMinimumHeight(66);
        // Lifts any height cap, so long wrapped paths can make the label taller.
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        // The path is there to be copied into a file manager or a browser.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // The OK button and the spacer label are hidden, leaving btnBack as the single way out.
    if (QPushButton *button = box.findChild<QPushButton *>(QStringLiteral("btnOK")))
        button->hide();
    if (QWidget *gap = box.findChild<QLabel *>(QStringLiteral("label")))
        gap->hide();
    if (QPushButton *button = box.findChild<QPushButton *>(QStringLiteral("btnBack")))
        button->setText(messageText(QStringLiteral("openFailOk"), "OK"));
    box.adjustSize();
    // Modal, so openFolder and openAddress return only after the user closes the box.
    box.exec();
}
