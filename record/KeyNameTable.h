#pragma once

#include <QList>
#include <QString>

// The names under which hotkeys are stored ("Option+F1") and the Qt key and
// modifier values they stand for.
struct KeyNameEntry {
    int value;
    QString name;
};

// Keys that can be hotkeys, in the order the hotkey editor lists them.
extern const QList<KeyNameEntry> keyNameTable;
extern const QList<KeyNameEntry> modifierNameTable;

// Names match whatever their case; 0 when no row matches.
int keyFromName(const QString &name);
int modifierFromName(const QString &name);
// Empty when the value has no row.
QString keyName(int key);
QString modifierName(int modifier);

// The modifier as its key is labelled on the user's keyboard ("Alt"), for
// showing a hotkey; the stored name (modifierName) stays as it is so that
// settings files keep working. Empty when the value has no row.
QString modifierKeyLabel(int modifier);
