/*
 * Builds the main window from the designer form, styles it and wires up the recording panel's
 * signals. start() marks a recording as running; SetMainWindowMax clears that mark and restores a
 * minimised window; SetMainWindowMin minimises it. InitText rebuilds every translated text and the
 * title-bar menu, and runs again whenever a language is picked from that menu. Product entries in
 * the menu open addresses from the language file after a scheme check. Closing goes through
 * AppShutdown and asks for confirmation while recording; dragging is left to TopEdgeDrag.
 */
#include "MainWindow.h"
#include "AppShutdown.h"
#include "ui_MainWindow.h"

#include "DesktopOpener.h"
#include "LanguageText.h"
#include "MyMessageBox.h"
#include "OCinterface.h"
#include "ScreenRecordWidget.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    ui->labelMainLogo->setStyleSheet(QStringLiteral("width:24px; image:url(:/icon/icon/VoRareve.png);"));
    setWindowIcon(QIcon(QStringLiteral(":/icon/icon/VoRareve.png")));
    setStyleSheet(QStringLiteral("QWidget{background-color: #FF1F1F1F;}"));

    OCinterface::instance();
    OCinterface::instance()->setupWindowStyle(winId());

    ui->verticalLayout->setMargin(0);
    ui->verticalLayout_2->setMargin(0);

    // These are string-based connections, so the slot names must match the private slots declared
    // in the header.
    connect(ui->widgetScreenRecord, SIGNAL(SetMainWindowMin()), this, SLOT(on_btnMainMin_clicked()));
    connect(ui->widgetScreenRecord, SIGNAL(SetMainWindowMax()), this, SLOT(showview()));
    connect(ui->widgetScreenRecord, SIGNAL(start()), this, SLOT(stat()));

    // Hidden; its slot only forwards to the close handler.
    ui->btnMainHome->hide();
    InitText();
}

MainWindow::~MainWindow()
{
    delete ui;
}

ScreenRecordWidget *MainWindow::recordWidget() const
{
    return ui->widgetScreenRecord;
}

void MainWindow::startDelayedInit()
{
    // Because the timer is tied to this window, the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(1000, this, [this]() { ui->widgetScreenRecord->delayedInit(); });
}

void MainWindow::InitText()
{
    qDebug() << "updata mainview";
    ui->widgetScreenRecord->initText();

    const QString title = langText(QStringLiteral("HomeView"), QStringLiteral("labelMainTitle"));
    ui->labelMainTitle->setText(title);
    setWindowTitle(title);

    ui->btnMainClose->setToolTip(langText(QStringLiteral("HomeView"), QStringLiteral("btnMainClose tooltip")));
    ui->btnMainMenu->setToolTip(langText(QStringLiteral("HomeView"), QStringLiteral("btnMainMenu tooltip")));
    ui->btnMainMin->setToolTip(langText(QStringLiteral("HomeView"), QStringLiteral("btnMainMin tooltip")));
    ui->btnMainHome->setToolTip(langText(QStringLiteral("HomeView"), QStringLiteral("btnMainHome tooltip")));

    auto menuText = [](const char *key) { return langText(QStringLiteral("HomeViewMenu"), QLatin1String(key)); };
    auto languageText = [](const char *key) { return langText(QStringLiteral("AllLanguage"), QLatin1String(key)); };

    // A new menu is built on each call so its labels follow the current language.
    auto *menu = new QMenu(this);
    menu->setStyleSheet(QStringLiteral("background-color: #FFFFFF;"));
    menu->addAction(menuText("popShowMore_VelTo_Contact"));
    menu->addAction(menuText("popShowMore_VelTo_ReportBug"));
    menu->addAction(menuText("popShowMore_VelTo_Homepage"));

    auto *langMenu = new QMenu(menuText("popShowMore_VelTo_Lang"), menu);
    langMenu->setObjectName(QStringLiteral("langMenu"));
    const QIcon mark(QStringLiteral(":/label/label/btnCombobox_Normal.png"));
    // The display order differs from the language indices; the index decides which entry gets the
    // check icon.
    const struct { const char *key; int index; } languages[] = {
        {"English", 2}, {"Chinese(Simplified)", 0}, {"Chinese(Traditional)", 1}};
    for (const auto &language : languages) {
        QAction *action = langMenu->addAction(languageText(language.key));
        // Only the current language is marked; with index 2, English gets the icon.
        if (currentLanguage() == language.index)
            action->setIcon(mark);
    }
    menu->addMenu(langMenu);

    menu->addAction(menuText("popShowMore_About"));
    menu->addAction(menuText("popShowMore_QQGroup"));
    menu->addAction(menuText("popShowMore_Survey"));

    // The button does not own its menu; drop the previous one with it.
    QMenu *previous = ui->btnMainMenu->menu();
    ui->btnMainMenu->setMenu(menu);
    connect(menu, &QMenu::triggered, this, &MainWindow::btnMainMenu_clicked);
    // deleteLater rather than delete, because InitText can run from inside the old menu's
    // triggered signal.
    if (previous)
        previous->deleteLater();
}

void MainWindow::stat()
{
    m_recording = true;
}

void MainWindow::showview()
{
    m_recording = false;
    if (isMinimized()) {
        activateWindow();
        showNormal();
    }
}

void MainWindow::on_btnMainMin_clicked()
{
    setWindowState(Qt::WindowMinimized);
}

void MainWindow::on_btnMainClose_clicked()
{
    // While recording, closing needs confirmation; any result from the box other than 0 cancels
    // the close.
    if (m_recording) {
        MyMessageBox box(0, nullptr);
        if (box.exec() != 0)
            return;
    }
    // requestQuit ends the event loop; the exit hooks then run from aboutToQuit.
    AppShutdown::instance()->requestQuit();
}

void MainWindow::on_btnMainHome_clicked()
{
    on_btnMainClose_clicked();
}

void MainWindow::btnMainMenu_clicked(QAction *action)
{
    const QString text = action->text();
    auto menuText = [](const char *key) { return langText(QStringLiteral("HomeViewMenu"), QLatin1String(key)); };
    auto languageText = [](const char *key) { return langText(QStringLiteral("AllLanguage"), QLatin1String(key)); };

    // Actions are matched by text looked up in the current language, the same one that built the
    // menu. If two entries share a text, the first matching branch wins.
    if (text == menuText("popShowMore_VelTo_Contact")) {
        openProductUrl(QStringLiteral("CustomerServiceURL"));
    } else if (text == menuText("popShowMore_VelTo_ReportBug")) {
        openProductUrl(QStringLiteral("ProductFeedBack"));
    } else if (text == menuText("popShowMore_VelTo_Homepage")) {
        openProductUrl(QStringLiteral("ProductHomePage"));
    } else if (text == menuText("popShowMore_About")) {
        openProductUrl(QStringLiteral("ProductAboutUs"));
    } else if (text == menuText("popShowMore_QQGroup")) {
        openProductUrl(QStringLiteral("URLQQGroup"));
    } else if (text == menuText("popShowMore_Survey")) {
        openProductUrl(QStringLiteral("ProductSurvey"));
    } else if (text == languageText("English")) {
        setLanguage(2);
        InitText();
    } else if (text == languageText("Chinese(Traditional)")) {
        setLanguage(1);
        InitText();
    } else if (text == languageText("Chinese(Simplified)")) {
        setLanguage(0);
        InitText();
    }
}

void MainWindow::openProductUrl(const QString &key)
{
    const QByteArray bytes = langText(QStringLiteral("Product"), key).toUtf8();
    // The text is cut at the first NUL byte, if there is one.
    const QString text = QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    const QUrl url(text, QUrl::TolerantMode);
    // The language files are user-editable: only web addresses may be opened,
    // never a local file, a program or any other scheme.
    const QString scheme = url.scheme().toLower();
    // An https address with a host passes; a file address, any other scheme, or one without a host
    // such as "http:path" is refused.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        qWarning() << "Ignoring address that is not a web address:" << key << text;
        return;
    }
    DesktopOpener::openAddress(url);
}

// Press and move events go to TopEdgeDrag first, then on to the base handler.
void MainWindow::mousePressEvent(QMouseEvent *event)
{
    m_drag.press(event);
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(event);
    QWidget::mouseMoveEvent(event);
}

// Only the drag is ended; the release is not passed on to the base class.
void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    m_drag.release();
}
