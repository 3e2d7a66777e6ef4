/*
 * Builds the recording settings dialog. The constructor translates and styles its texts and reads
 * the three stored hotkeys into their editors. It then reads the stored mouse options and the
 * hotkey switch and pushes each one to Capture and HotKeyHelper, so building the dialog applies
 * the settings even if it is never shown. Each later checkbox or colour change is written to the
 * settings and passed to Capture straight away. A hotkey choice recomputes the keys each editor
 * may offer and is passed on through setRecordHotKey. An event filter on the three editors ends an
 * edit when focus moves to another widget.
 */
#include "RecordSettingDialog.h"
#include "ui_RecordSettingDialog.h"

#include "AppSettings.h"
#include "Capture.h"
#include "HotKeyHelper.h"
#include "KeyNameTable.h"
#include "LanguageText.h"

#include <QComboBox>
#include <QDebug>
#include <QPainter>
#include <QPixmap>

namespace {

const char *const kCheckBoxStyle =
    "QCheckBox{font-size:14px;color:#CCCCCC;}"
    "QCheckBox::indicator:unchecked{image:url(:/label/label/ico_wzz.png);}"
    "QCheckBox::indicator:checked {image:url(:/label/label/ico_xz.png);}";

// The key part of a stored hotkey text; 0 unless it is exactly two parts.
int keyOfHotKeyText(const QString &text)
{
    // Empty parts are kept, so "Option+" gives two parts and an empty key name, which maps to 0.
    // "Option+F1+X" gives three parts and also 0.
    const QStringList parts = text.split("+", Qt::KeepEmptyParts);
    return parts.size() == 2 ? keyFromName(parts.at(1)) : 0;
}

QColor colorFromName(const QString &name)
{
    QColor c;
    // An empty or unknown name leaves the colour invalid. That invalid colour is what the pickers
    // and Capture receive when nothing was stored.
    c.setNamedColor(name);
    return c;
}

} // namespace

RecordSettingDialog::RecordSettingDialog(Capture *capture, QWidget *parent)
    : BaseDialog(parent, false), ui(new Ui::RecordSettingDialog), capture(capture)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->widgetMouseCursorSetting->setAttribute(Qt::WA_TranslucentBackground);
    initText();
    // The hotkey editors get their keys before loadSettings connects their signals, so filling the
    // editors' lists here reports no choice.
    loadHotKeys();
    loadSettings();
    // The frame fills the dialog, so a drop shadow around it would be
    // clipped away: none is built, and the base keeps what it holds.
    setShadowEnabled(true);

    ui->widgetMouseCursorSetting->hide();
    // Window-modal: only the parent window's chain is blocked while the dialog is up.
    setWindowModality(Qt::WindowModal);
}

RecordSettingDialog::~RecordSettingDialog() { delete ui; }

void RecordSettingDialog::initText()
{
    ui->horizontalLayout_11->setContentsMargins(0, 0, 0, 0);
    ui->horizontalLayout_16->setContentsMargins(0, 0, 0, 0);
    ui->horizontalLayout_17->setContentsMargins(0, 0, 0, 0);
    ui->labelLogo->hide();

    const QString section = "RecordSetting";
    ui->labelTitle->setText(langText(section, "Title"));
    for (QWidget *w : QList<QWidget *>{ui->labelCommon, ui->labelStartPauseHotKey, ui->labelStopHotKey,
                                        ui->labelPaletteStartStopHotKey}) {
        // The widget's object name is its key in the RecordSetting language section, so renaming a
        // widget in the form changes which text it gets.
        static_cast<QLabel *>(w)->setText(langText(section, w->objectName()));
    }
    for (QAbstractButton *b : QList<QAbstractButton *>{ui->checkBoxHideToTaskbar, ui->checkBoxRecordMouseCursor,
                                                       ui->checkBoxClickSound, ui->checkBoxMouseMoveTrack,
                                                       ui->checkBoxMoseHighLight, ui->checkBoxClickEffect,
                                                       ui->labelHotKeySetting, ui->btnDefaultHotKey}) {
        // labelHotKeySetting is a checkable button despite its name, so it takes its text through
        // the button list.
        b->setText(langText(section, b->objectName()));
    }

    for (QWidget *box : QList<QWidget *>{ui->checkBoxHideToTaskbar, ui->checkBoxRecordMouseCursor,
                                          ui->checkBoxClickSound, ui->checkBoxMouseMoveTrack,
                                          ui->checkBoxMoseHighLight, ui->checkBoxClickEffect,
                                          ui->labelHotKeySetting}) {
        box->setStyleSheet(kCheckBoxStyle);
    }
    for (QWidget *label : QList<QWidget *>{ui->labelStartPauseHotKey, ui->labelStopHotKey,
                                            ui->labelPaletteStartStopHotKey}) {
        label->setStyleSheet("font-size: 14px;color: #CCCCCC;");
    }
    ui->btnDefaultHotKey->setStyleSheet("QPushButton#btnDefaultHotKey{border: none;font-size:14px;color:#FFFFFF;"
                                        "background-color:#2888FF;border-radius: 4px;}");
    // Without a border the style leaves no room around the text: keep some,
    // whatever the language makes of it.
    QPushButton *defaults = ui->btnDefaultHotKey;
    // The width is the text plus 12 px on each side, but never less than 110. A 100 px text gives
    // 124; a 60 px text gives 84, raised to 110.
    defaults->setMinimumWidth(
        qMax(110, defaults->fontMetrics().horizontalAdvance(defaults->text()) + 2 * 12));
}

void RecordSettingDialog::loadHotKeys()
{
    // Each row holds a settings key, the text used when that key is empty, and the editor that
    // shows it. The defaults match the ones the recording panel registers.
    const struct {
        const char *key;
        const char *fallback;
        HotKeySettingWidget *editor;
    } rows[] = {
        {"HotKey/start", "Option+F1", ui->widgetStartPauseHotKey},
        {"HotKey/stop", "Option+F2", ui->widgetStopHotKey},
        {"HotKey/painttool", "Option+F3", ui->widgetPaletteStartStopHotKey},
    };
    for (const auto &row : rows) {
        QString text = readSetting(row.key, QString()).toString();
        if (text.isEmpty()) {
            text = row.fallback;
            // The default is written back, so the next reader finds a stored value.
            writeSetting(row.key, text);
        }
        // Only the key is taken: the editors always show and offer Alt, whatever modifier the text
        // names.
        row.editor->setKey(keyOfHotKeyText(text));
    }
    updateExcludedKeys();
}

void RecordSettingDialog::loadSettings()
{
    ui->checkBoxHideToTaskbar->setChecked(readSetting("Record/hide", 0).toBool());
    // Without a Capture, only the hide option is loaded. The mouse options, the hotkey switch, and
    // every editor and picker connection are skipped.
    if (!capture)
        return;

    const bool recordMouse = readSetting("Mouse/Record", false).toBool();
    ui->checkBoxRecordMouseCursor->setChecked(recordMouse);
    capture->setRecordMouse(recordMouse);

    const bool clickSound = readSetting("Mouse/ClickSound", false).toBool();
    ui->checkBoxClickSound->setChecked(clickSound);
    capture->setClickSound(clickSound);

    const bool move = readSetting("Mouse/Move", false).toBool();
    ui->checkBoxMouseMoveTrack->setChecked(move);
    capture->setMouseMove(move);

    const QColor moveColor = colorFromName(readSetting("Mouse/MoveColor", QString()).toString());
    ui->widgetMouseTrackColor->setColor(moveColor);
    capture->setMoveColor(moveColor);

    const bool highLight = readSetting("Mouse/HighLight", false).toBool();
    ui->checkBoxMoseHighLight->setChecked(highLight);
    capture->setHighLight(highLight);

    const QColor highLightColor = colorFromName(readSetting("Mouse/HighLightColor", QString()).toString());
    ui->widgetMouseHighLightColor->setColor(highLightColor);
    capture->setHighLightColor(highLightColor);

    const bool clickEffect = readSetting("Mouse/ClickEffect", false).toBool();
    ui->checkBoxClickEffect->setChecked(clickEffect);
    capture->setClickEffect(clickEffect);

    const bool hotKey = readSetting("Mouse/Hot_Key", false).toBool();
    ui->labelHotKeySetting->setChecked(hotKey);
    // The stored hotkey switch is applied here, so constructing the dialog also turns the global
    // hotkeys on or off.
    HotKeyHelper::instance()->setEnabled(hotKey);

    const QColor left = colorFromName(readSetting("Mouse/LeftClickColor", QString()).toString());
    ui->widgetMouseLColor->setColor(left);
    capture->setLeftClickColor(left);

    const QColor right = colorFromName(readSetting("Mouse/RightClickColor", QString()).toString());
    ui->widgetMouseRColor->setColor(right);
    capture->setRightClickColor(right);

    // These type numbers are the cases of onSelectedColor: 1 track, 2 highlight, 3 left click, 4
    // right click.
    ui->widgetMouseTrackColor->setType(1);
    ui->widgetMouseHighLightColor->setType(2);
    ui->widgetMouseLColor->setType(3);
    ui->widgetMouseRColor->setType(4);
    for (ColorSelectWidget *s : {ui->widgetMouseTrackColor, ui->widgetMouseHighLightColor, ui->widgetMouseLColor,
                                 ui->widgetMouseRColor}) {
        connect(s, &ColorSelectWidget::selectColor, this, &RecordSettingDialog::onSelectedColor);
    }

    HotKeySettingWidget *editors[] = {ui->widgetStartPauseHotKey, ui->widgetStopHotKey,
                                      ui->widgetPaletteStartStopHotKey};
    for (int i = 0; i < 3; ++i) {
        // Types 1 to 3 are the meanings setRecordHotKey documents: start/pause, stop, drawing
        // tool.
        editors[i]->setType(i + 1);
        connect(editors[i], &HotKeySettingWidget::selectHotKey, this, &RecordSettingDialog::onSelectedHotkey);
    }
    // Six connections in all: beginning an edit in any editor closes the lists of the other two.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i != j)
                connect(editors[i], &HotKeySettingWidget::beginEdit, editors[j], &HotKeySettingWidget::editFinish);
        }
    }
    // The dialog watches the editors for FocusOut to end their edits.
    for (HotKeySettingWidget *e : editors)
        e->installEventFilter(this);
}

void RecordSettingDialog::updateExcludedKeys()
{
    HotKeySettingWidget *editors[] = {ui->widgetStartPauseHotKey, ui->widgetStopHotKey,
                                      ui->widgetPaletteStartStopHotKey};
    // Each editor excludes the other two's current keys. With F1, F2 and F3, the start editor
    // lists every key but F2 and F3, so no two hotkeys can share a key.
    const int keys[] = {editors[0]->key(), editors[1]->key(), editors[2]->key()};
    for (int i = 0; i < 3; ++i) {
        editors[i]->clearExcludedKeys();
        for (int j = 0; j < 3; ++j) {
            if (j != i)
                editors[i]->addExcludedKey(keys[j]);
        }
        editors[i]->refreshKeyList();
    }
}

void RecordSettingDialog::onSelectedHotkey(Qt::Key key, Qt::KeyboardModifier modifier, int type)
{
    // The exclusions are recomputed before the choice goes out, so every open list already leaves
    // out the new key.
    updateExcludedKeys();
    emit setRecordHotKey(key, modifier, type);
}

void RecordSettingDialog::on_btnDefaultHotKey_clicked()
{
    ui->widgetStartPauseHotKey->setKey(Qt::Key_F1);
    ui->widgetStopHotKey->setKey(Qt::Key_F2);
    ui->widgetPaletteStartStopHotKey->setKey(Qt::Key_F3);
    updateExcludedKeys();
    ui->widgetStartPauseHotKey->refreshKeyList();
    ui->widgetStopHotKey->refreshKeyList();
    ui->widgetPaletteStartStopHotKey->refreshKeyList();
    // Type 0 asks the receiver to put all three defaults back; the key sent with it is not used.
    emit setRecordHotKey(Qt::Key_0, Qt::AltModifier, 0);
}

void RecordSettingDialog::onSelectedColor(QColor color, int type)
{
    qDebug() << "select color" << color << type;
    if (!capture)
        return;
    switch (type) {
    case 1:
        // name() stores "#rrggbb", which colorFromName reads back into the same colour.
        writeSetting("Mouse/MoveColor", color.name());
        capture->setMoveColor(color);
        break;
    case 2:
        writeSetting("Mouse/HighLightColor", color.name());
        capture->setHighLightColor(color);
        break;
    case 3:
        writeSetting("Mouse/LeftClickColor", color.name());
        capture->setLeftClickColor(color);
        break;
    case 4:
        writeSetting("Mouse/RightClickColor", color.name());
        capture->setRightClickColor(color);
        break;
    default:
        break;
    }
}

void RecordSettingDialog::on_checkBoxHideToTaskbar_clicked(bool checked)
{
    // Stored as 1 or 0; the panel compares it with 0 when a recording starts.
    writeSetting("Record/hide", checked ? 1 : 0);
}

void RecordSettingDialog::on_checkBoxRecordMouseCursor_clicked(bool checked)
{
    if (!capture)
        return;
    writeSetting("Mouse/Record", checked);
    capture->setRecordMouse(checked);
}

void RecordSettingDialog::on_checkBoxMouseMoveTrack_clicked(bool checked)
{
    if (!capture)
        return;
    writeSetting("Mouse/Move", checked);
    capture->setMouseMove(checked);
}

void RecordSettingDialog::on_checkBoxClickSound_clicked(bool checked)
{
    if (!capture)
        return;
    writeSetting("Mouse/ClickSound", checked);
    capture->setClickSound(checked);
}

void RecordSettingDialog::on_checkBoxMoseHighLight_clicked(bool checked)
{
    if (!capture)
        return;
    writeSetting("Mouse/HighLight", checked);
    capture->setHighLight(checked);

    // Preview: a cursor showing the highlight colour as a circle.
    const QColor color = colorFromName(readSetting("Mouse/HighLightColor", QString()).toString());
    // A 50×50 cursor whose circle is inset by half a pixel, so the antialiased edge stays inside
    // the pixmap. The hotspot at 25,25 is the centre. The fill has half alpha, or none when no
    // valid colour is stored, which leaves only the outline.
    QPixmap pix(50, 50);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color);
    QColor fill = color;
    fill.setAlpha(color.isValid() ? 128 : 0);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, 49, 49));
    p.end();
    setCursor(QCursor(pix, 25, 25));
}

void RecordSettingDialog::on_checkBoxClickEffect_clicked(bool checked)
{
    if (!capture)
        return;
    writeSetting("Mouse/ClickEffect", checked);
    capture->setClickEffect(checked);
}

void RecordSettingDialog::on_btnClose_clicked() { close(); }

void RecordSettingDialog::on_checkBoxRecordMouseCursor_toggled(bool checked)
{
    // The pointer options are usable only while the cursor is recorded.
    ui->widgetMouseCursorSetting->setEnabled(checked);
}

void RecordSettingDialog::on_labelHotKeySetting_clicked(bool checked)
{
    writeSetting("Mouse/Hot_Key", checked);
    // Both the stored switch and the live helper change together, so the next start of the program
    // applies the same state.
    HotKeyHelper::instance()->setEnabled(checked);
}

bool RecordSettingDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving an editor for another widget of the dialog ends the edit; focus
    // that stays within the editor (its own list, its pop-up) or leaves the
    // window altogether does not.
    if (event->type() == QEvent::FocusOut) {
        HotKeySettingWidget *editors[] = {ui->widgetStartPauseHotKey, ui->widgetStopHotKey,
                                          ui->widgetPaletteStartStopHotKey};
        for (HotKeySettingWidget *e : editors) {
            if (watched != e)
                continue;
            // Nothing is done when no widget of the dialog has focus, when the editor itself has
            // it, or when one of its children has it.
            QWidget *focus = focusWidget();
            if (focus && focus != e && !e->isAncestorOf(focus))
                e->editFinish();
        }
    }
    return BaseDialog::eventFilter(watched, event);
}

// Left empty, so the dialog paints nothing of its own; with its translucent background only its
// children show.
void RecordSettingDialog::paintEvent(QPaintEvent *event) { Q_UNUSED(event); }

QWidget *RecordSettingDialog::dragWidget() { return ui->widgetTitle; }
