#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>

class HotKeyObject;

// The process-wide table of global hotkeys, keyed by macOS virtual key code.
// A key pressed with Option reaches the registered slot as a queued call, but
// only while hotkeys are switched on.
class HotKeyHelper : public QObject
{
    Q_OBJECT
public:
    struct HotKey {
        Qt::KeyboardModifier modifier;
        int keyCode;
        // Entries are told apart by their key code alone.
        bool operator<(const HotKey &o) const { return keyCode < o.keyCode; }
        bool operator==(const HotKey &o) const { return keyCode == o.keyCode; }
    };

    explicit HotKeyHelper(QObject *parent = nullptr);
    ~HotKeyHelper() override;

    static HotKeyHelper *instance();
    static void release();

    // member is a slot in the encoded form of SLOT(), e.g. "1onStart()".
    // The modifier is not used: every hotkey is registered with Option.
    void registerHotKey(Qt::Key key, Qt::KeyboardModifier modifier, QObject *receiver, const char *member);
    void unregisterHotKey(Qt::Key key, Qt::KeyboardModifier modifier);
    void activate(int macKeyCode);
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }

    // For tests: the entries by key code, and whether the monitors are in.
    QList<int> registeredKeyCodes() const;
    HotKeyObject *objectForKeyCode(int keyCode) const;
    bool areMonitorsInstalled() const { return monitorsInstalled; }

private:
    bool monitorsInstalled = false;
    QMap<HotKey, HotKeyObject *> hotKeys;
    bool enabled = false;

    static HotKeyHelper *s_instance;
    static QMutex s_mutex;
};
