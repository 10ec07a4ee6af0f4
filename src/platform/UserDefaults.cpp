#include "UserDefaults.h"

#include "AppPaths.h"
#include "FileOps.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

UserDefaults& UserDefaults::shared()
{
    static UserDefaults* instance = new UserDefaults(AppPaths::configDir() + QStringLiteral("/defaults.json"));
    return *instance;
}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_path(filePath)
{
    load();
}

void UserDefaults::load()
{
    QWriteLocker locker(&m_lock);
    m_values = {};
    m_unreadable = false;
    m_damagedCopy.clear();
    m_loadError.clear();
    if (!QFile::exists(m_path))
        return;
    QFile file;
    if (const int error = FileOps::openRegularFile(file, m_path)) {
        // Unreadable for now (permissions), or no file at all (a FIFO would hold the start
        // until a writer came): keep whatever is there; nothing is written over it until a
        // change is made, and then the old one is moved aside first.
        m_unreadable = true;
        m_loadError = FileOps::errorText(error);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // A damaged file (a value Qt's reader refuses, such as NaN, 1e400 or nesting too deep,
    // is enough) is kept aside, never overwritten: the user's settings may still be
    // recoverable by hand. When it can't be moved, it stays where it is, and nothing is
    // written over it.
    if (!moveAside())
        m_unreadable = true;
}

bool UserDefaults::moveAside()
{
    QString aside = m_path + QStringLiteral(".bad");
    if (QFile::exists(aside))
        aside = m_path + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(m_path, aside))
        return false;
    m_damagedCopy = aside;
    m_unreadable = false;
    return true;
}

QString UserDefaults::damagedCopy() const
{
    QReadLocker locker(&m_lock);
    return m_damagedCopy;
}

QString UserDefaults::loadError() const
{
    QReadLocker locker(&m_lock);
    return m_loadError;
}

QString UserDefaults::saveError() const
{
    QReadLocker locker(&m_lock);
    return m_saveError;
}

void UserDefaults::reportSave(const QString& failure)
{
    bool tell = false;
    {
        QWriteLocker locker(&m_lock);
        tell = !failure.isEmpty() && m_saveError.isEmpty();
        m_saveError = failure;
    }
    if (tell)
        emit saveFailed(failure);
}

void UserDefaults::reload()
{
    load();
}

QString UserDefaults::save()
{
    // Called with the write lock held.
    if (m_unreadable && QFile::exists(m_path) && !moveAside())
        return tr("il file esistente non si può leggere né mettere da parte");
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented)) < 0
        || !file.commit())
        return FileOps::errorText(file);
    return QString();
}

bool UserDefaults::contains(const QString& key) const
{
    QReadLocker locker(&m_lock);
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString& key) const
{
    QReadLocker locker(&m_lock);
    return m_values.value(key);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QJsonValue v = value(key);
    return v.isBool() ? v.toBool() : fallback;
}

qint64 UserDefaults::intValue(const QString& key, qint64 fallback) const
{
    const QJsonValue v = value(key);
    return v.isDouble() ? v.toInteger(qint64(v.toDouble())) : fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const
{
    const QJsonValue v = value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const
{
    const QJsonValue v = value(key);
    return v.isString() ? v.toString() : fallback;
}

QStringList UserDefaults::stringList(const QString& key) const
{
    const QJsonValue v = value(key);
    QStringList out;
    if (!v.isArray())
        return out;
    for (const QJsonValue& item : v.toArray()) {
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

void UserDefaults::setStringList(const QString& key, const QStringList& v)
{
    setValue(key, QJsonArray::fromStringList(v));
}

void UserDefaults::setValue(const QString& key, const QJsonValue& value)
{
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    QString failure;
    {
        QWriteLocker locker(&m_lock);
        m_values.insert(key, value);
        failure = save();
    }
    reportSave(failure);
    emit changed(key);
}

void UserDefaults::remove(const QString& key)
{
    QString failure;
    {
        QWriteLocker locker(&m_lock);
        if (!m_values.contains(key))
            return;
        m_values.remove(key);
        failure = save();
    }
    reportSave(failure);
    emit changed(key);
}
