/*
 * Builds a frameless message dialog from its designer form and fills in its title, body and two
 * buttons according to the kind passed to the constructor. applyKind runs once, right after
 * setupUi has created the widgets it writes to. Each of the three buttons ends the dialog through
 * done(), so exec() returns 1 only for btnBack. Mouse press, move and release go to a TopEdgeDrag
 * helper, which lets the window be dragged by its top edge.
 */
#include "MyMessageBox.h"
#include "ui_MyMessageBox.h"

#include "LanguageText.h"

#include <QApplication>
#include <QMouseEvent>

namespace {

// The two title styles hold the same rules in a different order; kind 0 takes the first and the
// other known kinds take the second.
const char *kTitleStyleKind0 = "font-weight: bold;font-size:14px;color:#FFFFFF;";
const char *kTitleStyleOther = "font-size:14px;color:#FFFFFF;font-weight: bold;";
const char *kBodyStyle = "font-size:14px;color:#999999";
const char *kIconStyle = "image:url(:/label/label/icon_Information.png)";
const char *kCloseStyle =
    "#btnMsgClose{border:0px;background:transparent;image:url(:/label/label/btnCloseApp_Normal.png);}"
    "#btnMsgClose:hover{image:url(:/label/label/btnCloseApp_On.png);}"
    "#btnMsgClose:pressed{image:url(:/label/label/btnCloseApp_Down.png);}";

// Kind 0 pairs kGreyLook on btnOK with kBlueLook on btnBack; kinds 2 to 6 pair kDarkLook with
// kGoldLook.
const char *kGreyLook = "font-weight: bold;border: none;font-size:14px;color:#999999;background-color:#444444;border-radius: 2px;";
const char *kBlueLook = "font-weight: bold;border: none;font-size:14px;color:#FFFFFF;background-color:#2588FF;border-radius: 2px;";
const char *kDarkLook = "font-weight: bold;border: none;font-size:14px;color:#FFFFFF;background-color:#444444;border-radius: 2px;";
const char *kGoldLook = "font-weight: bold;border: none;font-size:14px;color:#7E531B;background-color:#DBB06B;border-radius: 2px;";

} // namespace

MyMessageBox::MyMessageBox(int type, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::MyMessageBox)
    , m_type(type)
{
    ui->setupUi(this);
    setWindowTitle(langText(QStringLiteral("HomeView"), QStringLiteral("labelMainTitle")));
    // Above the floating control box, which stays on top of everything else:
    // a message hidden under it could not even be moved out from under it,
    // as the box blocks input to the other windows while it waits.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    ui->verticalLayout->setMargin(0);
    // Must come after setupUi, because it writes to the labels and buttons the form creates.
    applyKind();
}

MyMessageBox::~MyMessageBox()
{
    delete ui;
}

void MyMessageBox::applyKind()
{
    QString title;
    QString body;
    QString ok;
    QString back;
    // Set only for kind 0; it picks the title style and the pair of button looks at the end of the
    // method.
    bool kind0 = false;

    switch (m_type) {
    case 0:
        kind0 = true;
        title = langText(QStringLiteral("MessageBox"), QStringLiteral("closeAppTitle"));
        body = langText(QStringLiteral("MessageBox"), QStringLiteral("closeAppBody"));
        ok = langText(QStringLiteral("MessageBox"), QStringLiteral("closeApp okbtn"));
        back = langText(QStringLiteral("MessageBox"), QStringLiteral("closeApp backbtn"));
        break;
    case 2:
    case 3:
    case 4: {
        // Kinds 2, 3 and 4 share one text, and only the permission name put into %1 differs
        // between them.
        const QString what = m_type == 2 ? QStringLiteral("屏幕录制")
                             : m_type == 3 ? QStringLiteral("麦克风")
                                           : QStringLiteral("辅助功能");
        title = QStringLiteral("温馨提示");
        body = QStringLiteral("您的授权不完整,将影响您使用，请允许%1权限").arg(what);
        ok = QStringLiteral("取消");
        back = QStringLiteral("打开设置");
        break;
    }
    case 5:
        title = QStringLiteral("温馨提示");
        body = QStringLiteral("请安装录制系统声音所需的声卡，拒绝您将无法使用声卡内录功能");
        ok = QStringLiteral("拒绝");
        back = QStringLiteral("安装");
        break;
    case 6:
        title = QStringLiteral("温馨提示");
        body = QStringLiteral("安装失败，需要您的授权，请在隐私面板下方授权开发者安装声卡");
        ok = QStringLiteral("取消");
        back = QStringLiteral("打开");
        break;
    default:
        // Unknown kinds keep the form's placeholders.
        return;
    }

    ui->labelTitle->setStyleSheet(QLatin1String(kind0 ? kTitleStyleKind0 : kTitleStyleOther));
    ui->labelTitle->setText(title);
    ui->labelBody->setStyleSheet(QLatin1String(kBodyStyle));
    ui->labelBody->setText(body);
    ui->labelIcon->setStyleSheet(QLatin1String(kIconStyle));
    ui->btnMsgClose->setStyleSheet(QLatin1String(kCloseStyle));
    // btnOK ends the dialog with 0 and btnBack with 1, so callers act on the choice labelled with
    // the text held in back.
    ui->btnOK->setText(ok);
    ui->btnOK->setStyleSheet(QLatin1String(kind0 ? kGreyLook : kDarkLook));
    ui->btnBack->setText(back);
    ui->btnBack->setStyleSheet(QLatin1String(kind0 ? kBlueLook : kGoldLook));
}

void MyMessageBox::on_btnMsgClose_clicked()
{
    // The close button gives the same result as btnOK, 0.
    done(0);
}

void MyMessageBox::on_btnOK_clicked()
{
    done(0);
}

void MyMessageBox::on_btnBack_clicked()
{
    // This is the only way to get a result of 1; Escape rejects the dialog, which also gives 0.
    done(1);
}

void MyMessageBox::mousePressEvent(QMouseEvent *event)
{
    // Records where a left press grabbed the window; the base handler still runs afterwards.
    m_drag.press(event);
    QWidget::mousePressEvent(event);
}

void MyMessageBox::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(event);
    QWidget::mouseMoveEvent(event);
}

void MyMessageBox::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    // Ends any drag, whichever button was released.
    m_drag.release();
}
