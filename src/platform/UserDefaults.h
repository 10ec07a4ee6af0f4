#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QReadWriteLock>
#include <QStringList>

// The typed settings store: one JSON object in $XDG_CONFIG_HOME/brivel/defaults.json.
// Keys are the settings names used throughout the program. Values keep their JSON
// type: a number stored as text is not a number, so a typed getter falls back to its
// default when the stored value has another type. Every change is written at once and
// atomically. Reads are safe from any thread; `changed` is emitted on the thread that
// made the change (queued to receivers living elsewhere).
class UserDefaults final : public QObject
{
    Q_OBJECT
public:
    static UserDefaults& shared();

    // A store backed by another file (tests, tools). The shared one uses the config folder.
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);

    QString filePath() const { return m_path; }

    bool contains(const QString& key) const;
    QJsonValue value(const QString& key) const;

    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 intValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QStringList stringList(const QString& key) const;

    void setValue(const QString& key, const QJsonValue& value);
    void setBool(const QString& key, bool v) { setValue(key, QJsonValue(v)); }
    void setInt(const QString& key, qint64 v) { setValue(key, QJsonValue(v)); }
    void setDouble(const QString& key, double v) { setValue(key, QJsonValue(v)); }
    void setString(const QString& key, const QString& v) { setValue(key, QJsonValue(v)); }
    void setStringList(const QString& key, const QStringList& v);
    void remove(const QString& key);

    // Reads the file again (tests that change the environment, or another writer).
    void reload();

    // Where the last load put a settings file it could not read (damaged JSON); empty
    // when it put none aside. The store then started from the defaults.
    QString damagedCopy() const;
    // Why the last load could not read the file at all (it stays where it is until the
    // first change moves it aside); empty when it could.
    QString loadError() const;
    // Why the last change could not be written; empty while changes are written.
    QString saveError() const;

signals:
    void changed(const QString& key);
    // A change could not be written, after the last one that was (or the first one): the
    // values hold for this session only. Told once until a change is written again.
    void saveFailed(const QString& message);

private:
    void load();
    // Returns the message of a failure, empty on success.
    QString save();
    bool moveAside();
    void reportSave(const QString& failure);

    QString m_path;
    mutable QReadWriteLock m_lock;
    QJsonObject m_values;
    bool m_unreadable = false;
    QString m_damagedCopy;
    QString m_loadError;
    QString m_saveError;
};
