#pragma once

// Tests and benchmarks reach a window's controls the way a screenshot or an accessibility
// tool does: by the name each control carries as objectName. The windows keep their
// controls private.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace kvtest {

// The one child of `window` named `name` that is a T. A name that is missing, names
// something that is not a T, or names more than one T ends the test program at once,
// naming the control and the window's class: a renamed or retyped control must not turn
// into a null pointer somewhere further down a test.
template <class T> T* Control(const QObject* window, const QString& name)
{
    const QByteArray shown = name.toUtf8();
    if (!window)
        qFatal("Control \"%s\" asked of no window", shown.constData());
    const char* windowClass = window->metaObject()->className();
    const QList<T*> found = window->findChildren<T*>(name);
    if (found.size() == 1)
        return found.first();
    if (found.size() > 1)
        qFatal("%s has %lld controls named \"%s\"", windowClass,
               static_cast<long long>(found.size()), shown.constData());
    if (const QObject* other = window->findChild<QObject*>(name))
        qFatal("%s's control \"%s\" is a %s, not a %s", windowClass, shown.constData(),
               other->metaObject()->className(), T::staticMetaObject.className());
    qFatal("%s has no control named \"%s\"", windowClass, shown.constData());
    return nullptr;
}

template <class T> T* Control(const QObject* window, const char* name)
{
    return Control<T>(window, QString::fromUtf8(name));
}

} // namespace kvtest
