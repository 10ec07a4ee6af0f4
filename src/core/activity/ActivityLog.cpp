#include "ActivityLog.h"

#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>

#include <cerrno>

ActivityLog& ActivityLog::shared()
{
    static ActivityLog* instance = [] {
        auto* log = new ActivityLog();
        if (auto* app = QCoreApplication::instance())
            log->moveToThread(app->thread());
        return log;
    }();
    return *instance;
}

ActivityLog::ActivityLog(const QString& directory, QObject* parent)
    : QObject(parent)
    , m_saveTimer(this)
{
    const QString folder = directory.isEmpty() ? AppPaths::dataDir() : directory;
    m_path = QDir(folder).filePath(QStringLiteral("activity.json"));
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &ActivityLog::saveNow);
    hookQuit();
    load();
}

ActivityLog::~ActivityLog()
{
    saveIfPending();
}

void ActivityLog::load()
{
    if (!FileOps::entryExists(m_path))
        return;
    // A regular file only: a FIFO in the log's place would hold the start until a writer came.
    QFile file;
    if (FileOps::openRegularFile(file, m_path) != 0) {
        m_unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return;
    }
    file.close();

    // All or nothing: one bad entry makes the whole file unreadable.
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        m_unreadable = true;
        return;
    }
    QList<ActivityEntry> loaded;
    const QJsonArray array = doc.array();
    loaded.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isObject()) {
            m_unreadable = true;
            return;
        }
        auto entry = ActivityEntry::fromJson(value.toObject());
        if (!entry) {
            m_unreadable = true;
            return;
        }
        loaded.append(std::move(*entry));
    }
    // Kept as stored: neither re-sorted nor cut to 500 until the next addition.
    m_entries = std::move(loaded);
}

void ActivityLog::add(const ActivityEntry& entry)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, entry] { add(entry); }, Qt::QueuedConnection);
        return;
    }
    m_entries.prepend(entry);
    if (m_entries.size() > maxEntries)
        m_entries.resize(maxEntries);
    emit entriesChanged();
    scheduleSave();
}

void ActivityLog::clear()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { clear(); }, Qt::QueuedConnection);
        return;
    }
    m_entries.clear();
    emit entriesChanged();
    scheduleSave();
}

void ActivityLog::scheduleSave()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { scheduleSave(); }, Qt::QueuedConnection);
        return;
    }
    hookQuit();
    m_saveTimer.start(); // restarts a pending request
}

void ActivityLog::hookQuit()
{
    // A change still waiting for its delayed save is written when the application quits.
    if (m_quitHooked)
        return;
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &ActivityLog::saveIfPending);
        m_quitHooked = true;
    }
}

void ActivityLog::saveIfPending()
{
    if (!m_saveTimer.isActive())
        return;
    m_saveTimer.stop();
    saveNow();
}

bool ActivityLog::moveUnreadableAside()
{
    if (!m_unreadable)
        return true;
    if (!FileOps::entryExists(m_path)) {
        m_unreadable = false;
        return true;
    }
    // The damaged or unreadable log may still matter to the user: keep it under a
    // time-stamped name, never replacing anything that already has that name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        const int rc = FileOps::renameNoReplace(m_path, candidate);
        if (rc == 0) {
            m_setAsidePath = candidate;
            m_unreadable = false;
            return true;
        }
        if (rc != EEXIST)
            return false;
    }
    return false;
}

void ActivityLog::saveNow()
{
    m_saveTimer.stop();
    QJsonArray array;
    for (const ActivityEntry& entry : std::as_const(m_entries))
        array.append(entry.toJson());
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // If the old file can't be moved aside it is left alone; the next change tries again.
    if (!moveUnreadableAside())
        return;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    if (file.commit())
        emit saved();
}
