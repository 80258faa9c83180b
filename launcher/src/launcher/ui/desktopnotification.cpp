// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/desktopnotification.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#ifdef DIDORUR_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace vessa::launcher {

namespace {

// Logs each notice, then hands it to one channel: the replacement sink if set, otherwise the
// session bus in builds with D-Bus, then the tray. The sink lives in a function-local static that
// the setter and the show function share; while it is empty, the desktop's own channels are used.
TDesktopNoticeSink& noticeSink()
{
    static TDesktopNoticeSink sink;
    return sink;
}

#ifdef DIDORUR_HAVE_DBUS
// True means the call was queued on the bus, not that the service has shown the notice.
bool notifyOverBus(const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A service that is not running at this moment counts as absent, which sends the notice to the
    // tray instead.
    if (!bus.isConnected() || bus.interface() == nullptr
        || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        return false;
    // Notify expects fixed argument types, hence 0U: unsigned, and zero replaces no earlier
    // notice. The -1 leaves the expiry to the service.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QApplication::applicationDisplayName() << 0U << QString() << title << body << QStringList() << QVariantMap()
         << -1;
    // Sent without waiting: a slow notification service never holds the launcher up.
    return bus.send(call);
}
#endif

bool notifyInTray(const QString& title, const QString& body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    auto* pIcon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
    // Must come before showMessage(), which does nothing for an icon that is not visible.
    pIcon->show();
    pIcon->showMessage(title, body, QSystemTrayIcon::Information);
    // The icon only carries the message; it goes once the message has been shown for a while.
    QTimer::singleShot(30000, pIcon, &QObject::deleteLater);
    return true;
}

} // namespace

void setDesktopNoticeSink(TDesktopNoticeSink sink)
{
    noticeSink() = std::move(sink);
}

void showDesktopNotice(const QString& title, const QString& body)
{
    qInfo() << "Desktop notice:" << title << "-" << body;
    if (noticeSink()) {
        noticeSink()(title, body);
        return;
    }
#ifdef DIDORUR_HAVE_DBUS
    if (notifyOverBus(title, body))
        return;
#endif
    if (!notifyInTray(title, body))
        qInfo() << "No notification service and no tray on this desktop: the notice stays in the log";
}

} // namespace vessa::launcher
