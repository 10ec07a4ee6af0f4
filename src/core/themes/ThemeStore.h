#pragma once

#include "AppTheme.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class UserDefaults;

// The user's colour themes and the selected one, kept in the settings: the custom themes
// as one compact JSON array under "customThemes_v1", the selected id under "themeID".
// Every change is stored at once and announced, so every window follows without a
// restart. Main thread only.
class ThemeStore final : public QObject
{
    Q_OBJECT
public:
    static ThemeStore& shared();
    // A store over other settings (tests, tools).
    explicit ThemeStore(UserDefaults& defaults, QObject* parent = nullptr);

    static QString customKey() { return QStringLiteral("customThemes_v1"); }
    static QString selectedKey() { return QStringLiteral("themeID"); }
    // Where a stored value that could not be read whole is kept before it is overwritten.
    static QString unreadableKey() { return customKey() + QStringLiteral(".unreadable"); }
    // Imported files larger than this are refused unread.
    static constexpr qsizetype maxFileSize = 64 * 1024;

    const QList<AppTheme>& custom() const { return m_custom; }
    QString selectedID() const { return m_selectedID; }
    // The selected theme: built-ins first, then the custom themes; the system theme when
    // no theme has the selected id.
    AppTheme current() const;
    // The first theme with `id`, built-ins first.
    std::optional<AppTheme> theme(const QString& id) const;

    // Selects the theme and stores its id (the theme is not checked).
    void select(const AppTheme& theme);
    // Stores a copy marked not built-in, replacing the custom theme with its id or appended.
    void save(const AppTheme& theme);
    // Removes every custom theme with the theme's id; a built-in theme is left alone. The
    // selection falls back to the system theme when it was the removed one.
    void deleteTheme(const AppTheme& theme);
    // A copy named "… copia" with a new id, appended, stored and selected.
    AppTheme duplicate(const AppTheme& theme);
    // Reads one theme file, stores it with a new id as a custom theme and selects it.
    // Throws ThemeFormatError (nothing changes) when the file is too large, no JSON, lacks
    // a key, has a value of the wrong type or a colour component outside 0…1.
    AppTheme importTheme(const QByteArray& data);
    // The theme as indented JSON with sorted keys, with its own id and built-in flag.
    static QByteArray exportData(const AppTheme& theme);

signals:
    void customChanged();
    void selectedIDChanged();
    // Either of the above: the current theme may look different.
    void changed();

private:
    void persist();
    void setSelectedID(const QString& id);

    UserDefaults& m_defaults;
    QList<AppTheme> m_custom;
    QString m_selectedID;
};
