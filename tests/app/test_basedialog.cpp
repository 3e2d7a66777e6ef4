/*
 * Checks BaseDialog: its flags and title at construction, centring on the parent at show, and
 * moving by dragging the widget that dragWidget names. The local Dialog builds a 40-pixel strip
 * holding a label and a button. Its dragWidget returns the strip, the dialog itself or no widget,
 * according to Handle, and counts how often it is asked. drag() sends a press, a move and a
 * release straight to one widget with sendEvent, so each step goes through the widgets' own event
 * handling.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtTest>

#include "BaseDialog.h"
#include "LanguageText.h"
#include "TestHome.h"

namespace {

// A dialog with a title strip to drag by, a button inside it and a body.
class Dialog : public BaseDialog
{
public:
    enum Handle { Strip, Self, None };
    Dialog(QWidget *parent, Handle handle) : BaseDialog(parent, false), m_handle(handle)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new QWidget(this);
        strip->setFixedHeight(40);
        auto *stripLayout = new QHBoxLayout(strip);
        label = new QLabel(QStringLiteral("title"), strip);
        stripLayout->addWidget(label);
        button = new QPushButton(QStringLiteral("x"), strip);
        stripLayout->addWidget(button);
        layout->addWidget(strip);
        layout->addStretch();
    }
    QWidget *strip;
    QLabel *label;
    QPushButton *button;
    // The slots expect 1 after the first show and still 1 after a second show, so BaseDialog asks
    // for the handle only once.
    int askedForHandle = 0;

protected:
    QWidget *dragWidget() override
    {
        ++askedForHandle;
        return m_handle == Strip ? strip : m_handle == Self ? static_cast<QWidget *>(this) : nullptr;
    }

private:
    Handle m_handle;
};

// Press, move by delta, release on a widget, as the toolkit would deliver them.
void drag(QWidget *target, QPoint delta, Qt::MouseButton button = Qt::LeftButton)
{
    const QPoint local(5, 5);
    // Global positions are derived from the local point, so the move carries the same delta in
    // both coordinate systems.
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // While moving, no button changes but the pressed one is held; the release reports that button
    // with none left held.
    QMouseEvent move(QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + delta, global + delta, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace

class TestBaseDialog : public QObject
{
    Q_OBJECT

private slots:
    void constructsFramelessWithTitle();
    void centresOnParent_data();
    void centresOnParent();
    void dragsByNamedWidgetOnly();
    void noHandleNoDrag();
    void secondShowKeepsPosition();
};

void TestBaseDialog::constructsFramelessWithTitle()
{
    // Building the dialog between two language switches shows that the title compared below was
    // taken at construction.
    setLanguage(2);
    Dialog dialog(nullptr, Dialog::Strip);
    setLanguage(0);
    QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    // The title is taken once, in the language current at construction.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tawo Screen Recorder"));
}

void TestBaseDialog::centresOnParent_data()
{
    QTest::addColumn<QSize>("parentSize");
    QTest::addColumn<QSize>("dialogSize");
    QTest::addColumn<QPoint>("offset");
    // The offset is (parent - dialog) / 2 with integer division: (600-200)/2 = 200 and (400-100)/2
    // = 150; (305-200)/2 = 52.5 gives 52; (200-305)/2 = -52.5 gives -52, so it rounds toward zero.
    QTest::newRow("larger parent") << QSize(600, 400) << QSize(200, 100) << QPoint(200, 150);
    QTest::newRow("odd difference") << QSize(305, 205) << QSize(200, 100) << QPoint(52, 52);
    QTest::newRow("smaller parent") << QSize(200, 100) << QSize(305, 205) << QPoint(-52, -52);
}

void TestBaseDialog::centresOnParent()
{
    QFETCH(QSize, parentSize);
    QFETCH(QSize, dialogSize);
    QFETCH(QPoint, offset);
    QWidget parent;
    parent.setFixedSize(parentSize);
    parent.move(300, 250);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    Dialog dialog(&parent, Dialog::Strip);
    dialog.setFixedSize(dialogSize);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QTRY_COMPARE waits, since the window system can report the final position after exposure.
    QTRY_COMPARE(dialog.pos(), parent.mapToGlobal(offset));
}

void TestBaseDialog::dragsByNamedWidgetOnly()
{
    Dialog dialog(nullptr, Dialog::Strip);
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.askedForHandle, 1);

    QPoint start = dialog.pos();
    drag(dialog.strip, QPoint(30, 20));
    // A left drag on the strip moves the dialog by exactly the drag's delta.
    QCOMPARE(dialog.pos(), start + QPoint(30, 20));

    // A right-button press starts no drag.
    start = dialog.pos();
    drag(dialog.strip, QPoint(30, 20), Qt::RightButton);
    QCOMPARE(dialog.pos(), start);

    // A plain label ignores presses, so they reach the strip and drag; a
    // button takes its press and does not.
    drag(dialog.label, QPoint(10, 10));
    QCOMPARE(dialog.pos(), start + QPoint(10, 10));
    start = dialog.pos();
    drag(dialog.button, QPoint(10, 10));
    QCOMPARE(dialog.pos(), start);

    // Presses on anything but the handle (the dialog's own body) do nothing.
    drag(&dialog, QPoint(30, 20));
    QCOMPARE(dialog.pos(), start);
}

void TestBaseDialog::noHandleNoDrag()
{
    Dialog dialog(nullptr, Dialog::None);
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    // With no handle, presses on neither the strip nor the body move the dialog.
    drag(dialog.strip, QPoint(30, 20));
    drag(&dialog, QPoint(30, 20));
    QCOMPARE(dialog.pos(), start);

    Dialog self(nullptr, Dialog::Self);
    self.resize(300, 200);
    self.move(100, 100);
    self.show();
    QVERIFY(QTest::qWaitForWindowExposed(&self));
    const QPoint selfStart = self.pos();
    // With the dialog itself as the handle, a press anywhere on it drags, and negative deltas work
    // too.
    drag(&self, QPoint(-20, 15));
    QCOMPARE(self.pos(), selfStart + QPoint(-20, 15));
}

void TestBaseDialog::secondShowKeepsPosition()
{
    QWidget parent;
    parent.setFixedSize(600, 400);
    parent.move(200, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    Dialog dialog(&parent, Dialog::Strip);
    dialog.setFixedSize(200, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first show centred the dialog and the drag moved it away from centre, so the second show
    // must not centre it again.
    drag(dialog.strip, QPoint(40, 40));
    const QPoint moved = dialog.pos();
    dialog.hide();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.pos(), moved);
    QCOMPARE(dialog.askedForHandle, 1);
}

SR_TEST_MAIN(TestBaseDialog)
#include "test_basedialog.moc"
