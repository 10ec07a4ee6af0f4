#include "LeftoverNotice.h"

#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <mutex>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("LeftoverNotice", text);
}

void tell(QWidget* window, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, tr("Operazioni interrotte"), text, QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("leftoverNotice"));
    // Paths are the user's own text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
} // namespace

QString LeftoverNotice::text(const QList<ClaimJournal::Left>& left)
{
    if (left.isEmpty())
        return {};
    QString message = tr("Alcune operazioni di Brivel sono state interrotte prima della fine e hanno lasciato questi "
                         "elementi, che non sono stati toccati:");
    for (const ClaimJournal::Left& item : left)
        message += QStringLiteral("\n\n«%1»: %2").arg(FileOps::displayName(item.path), item.reason);
    return message;
}

void LeftoverNotice::start(QWidget* window)
{
    // The report comes on the sweep's thread: it reaches the GUI thread through `receiver`
    // only while the window (its parent) lives.
    struct Relay {
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    auto relay = std::make_shared<Relay>();
    // Without the window (closed before its first listing) the message opens on its own.
    relay->receiver = new QObject(window ? static_cast<QObject*>(window) : QCoreApplication::instance());
    QObject::connect(relay->receiver, &QObject::destroyed, [relay] {
        std::lock_guard guard(relay->lock);
        relay->receiver = nullptr;
    });
    const QPointer<QWidget> over(window);
    ClaimJournal::sweepInBackground([relay, over](const ClaimJournal::Report& report) {
        const QString message = text(report.left);
        if (message.isEmpty())
            return;
        std::lock_guard guard(relay->lock);
        if (relay->receiver)
            QMetaObject::invokeMethod(
                relay->receiver, [over, message] { tell(over, message); }, Qt::QueuedConnection);
    });
}
