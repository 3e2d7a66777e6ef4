/*
 * Builds the list of keys a hotkey may use, in the order the editor shows them, and the three
 * modifier names. It also provides case-insensitive lookups between stored names and Qt values in
 * both directions. The label shown for a modifier is chosen separately from its stored name.
 */
#include "KeyNameTable.h"

#include <Qt>

static QList<KeyNameEntry> buildKeyTable()
{
    QList<KeyNameEntry> t;
    // The name comes from the offset from F1: Qt numbers F1 to F35 consecutively, so Key_F5 gives
    // 5 - 1 + 1 = "F5".
    for (int k = Qt::Key_F1; k <= Qt::Key_F3; ++k)
        t.append({k, QStringLiteral("F%1").arg(k - Qt::Key_F1 + 1)});
    // No F4: it is left out on purpose, as are U, V and W below.
    for (int k = Qt::Key_F5; k <= Qt::Key_F12; ++k)
        t.append({k, QStringLiteral("F%1").arg(k - Qt::Key_F1 + 1)});
    // Qt's values for A to Z and 0 to 9 are their ASCII codes, so the character itself is the
    // name.
    for (int k = Qt::Key_A; k <= Qt::Key_T; ++k)
        t.append({k, QString(QChar(k))});
    for (int k = Qt::Key_X; k <= Qt::Key_Z; ++k)
        t.append({k, QString(QChar(k))});
    for (int k = Qt::Key_1; k <= Qt::Key_9; ++k)
        t.append({k, QString(QChar(k))});
    // 0 is appended after 9, matching its place on the keyboard's number row.
    t.append({Qt::Key_0, QStringLiteral("0")});
    return t;
}

const QList<KeyNameEntry> keyNameTable = buildKeyTable();

const QList<KeyNameEntry> modifierNameTable = {
    {Qt::ShiftModifier, QStringLiteral("SHIFT")},
    {Qt::ControlModifier, QStringLiteral("CONTROL")},
    {Qt::AltModifier, QStringLiteral("Option")},
};

// Both sides are upper-cased, so "option" finds "Option". The 0 returned on no match is not the
// value of any row in either table.
static int valueFromName(const QList<KeyNameEntry> &table, const QString &name)
{
    const QString upper = name.toUpper();
    for (const KeyNameEntry &e : table) {
        if (e.name.toUpper() == upper)
            return e.value;
    }
    return 0;
}

static QString nameFromValue(const QList<KeyNameEntry> &table, int value)
{
    for (const KeyNameEntry &e : table) {
        if (e.value == value)
            return e.name;
    }
    return QString();
}

int keyFromName(const QString &name) { return valueFromName(keyNameTable, name); }
int modifierFromName(const QString &name) { return valueFromName(modifierNameTable, name); }
QString keyName(int key) { return nameFromValue(keyNameTable, key); }
QString modifierName(int modifier) { return nameFromValue(modifierNameTable, modifier); }

QString modifierKeyLabel(int modifier)
{
    // The stored names come from another keyboard; these keyboards label
    // the keys Shift, Ctrl and Alt, and Alt is the one the hotkeys take.
    switch (modifier) {
    case Qt::ShiftModifier:
        return QStringLiteral("Shift");
    case Qt::ControlModifier:
        return QStringLiteral("Ctrl");
    case Qt::AltModifier:
        return QStringLiteral("Alt");
    default:
        return QString();
    }
}
