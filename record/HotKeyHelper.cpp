/*
 * Keeps one HotKeyObject per macOS key code in a map. Registering connects that object's
 * keyClicked signal to the caller's slot as a queued call. activate, given a key code, emits the
 * matching object's signal, but only while enabled is set. The modifier argument is dropped
 * everywhere: entries are stored and looked up with Option, so two keys differ only by their code.
 */
#include "HotKeyHelper.h"

#include "HotKeyObject.h"
#include "OCinterface.h"

#include <QMutexLocker>
#include <QTimer>

HotKeyHelper *HotKeyHelper::s_instance = nullptr;
QMutex HotKeyHelper::s_mutex;

HotKeyHelper::HotKeyHelper(QObject *parent) : QObject(parent) {}

HotKeyHelper::~HotKeyHelper()
{
    for (HotKeyObject *o : hotKeys)
        o->deleteLater();
    hotKeys.clear();
}

HotKeyHelper *HotKeyHelper::instance()
{
    if (s_instance)
        return s_instance;
    // The lock is taken only when no helper exists yet; the second test inside it stops two first
    // callers from each creating one.
    QMutexLocker lock(&s_mutex);
    if (!s_instance)
        s_instance = new HotKeyHelper;
    return s_instance;
}

void HotKeyHelper::release()
{
    if (s_instance) {
        s_instance->deleteLater();
        s_instance = nullptr;
    }
}

void HotKeyHelper::registerHotKey(Qt::Key key, Qt::KeyboardModifier modifier, QObject *receiver, const char *member)
{
    Q_UNUSED(modifier);
    const int code = OCinterface::instance()->macKeyCode(unsigned(key));
    auto *object = new HotKeyObject;
    connect(object, SIGNAL(keyClicked()), receiver, member, Qt::QueuedConnection);
    const HotKey hk{Qt::AltModifier, code};
    // A key that is already registered keeps its map slot but gets the new object; the old object,
    // and its connection with it, is deleted later, so the previous slot stops firing.
    auto it = hotKeys.find(hk);
    if (it != hotKeys.end()) {
        it.value()->deleteLater();
        it.value() = object;
    } else {
        hotKeys.insert(hk, object);
    }
}

void HotKeyHelper::unregisterHotKey(Qt::Key key, Qt::KeyboardModifier modifier)
{
    Q_UNUSED(modifier);
    const int code = OCinterface::instance()->macKeyCode(unsigned(key));
    auto it = hotKeys.find(HotKey{Qt::AltModifier, code});
    if (it == hotKeys.end())
        return;
    it.value()->deleteLater();
    hotKeys.erase(it);
}

void HotKeyHelper::activate(int macKeyCode)
{
    if (!enabled)
        return;
    auto it = hotKeys.constFind(HotKey{Qt::AltModifier, macKeyCode});
    if (it != hotKeys.constEnd())
        emit it.value()->keyClicked();
}

void HotKeyHelper::setEnabled(bool on)
{
    if (on) {
        QTimer::singleShot(1000, [] { OCinterface::instance()->checkAccessibility(); });
        // The platform callback is installed on the first enable only. Turning hotkeys off just
        // clears enabled, and activate then ignores every key.
        if (!monitorsInstalled) {
            monitorsInstalled = true;
            OCinterface::instance()->setHotKeyCallBack();
        }
    }
    enabled = on;
}

QList<int> HotKeyHelper::registeredKeyCodes() const
{
    QList<int> codes;
    for (auto it = hotKeys.constBegin(); it != hotKeys.constEnd(); ++it)
        codes << it.key().keyCode;
    return codes;
}

HotKeyObject *HotKeyHelper::objectForKeyCode(int keyCode) const
{
    return hotKeys.value(HotKey{Qt::AltModifier, keyCode}, nullptr);
}
