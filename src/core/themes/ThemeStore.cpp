#include "ThemeStore.h"

#include "ThemeFormatError.h"

#include "core/base/StoredArray.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{
// One theme that cannot be read is skipped: the others still load.
StoredArray::Items<AppTheme> read(const UserDefaults& defaults)
{
    return StoredArray::readEach<AppTheme>(
        defaults, ThemeStore::customKey(), [](const QJsonValue& value) -> std::optional<AppTheme> {
            try {
                return AppTheme::fromJson(value);
            } catch (const ThemeFormatError&) {
                return std::nullopt;
            }
        });
}
} // namespace

ThemeStore& ThemeStore::shared()
{
    static ThemeStore* instance = new ThemeStore(UserDefaults::shared());
    return *instance;
}

ThemeStore::ThemeStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    m_selectedID = defaults.stringValue(selectedKey(), AppTheme::systemID());
    m_custom = read(defaults).items;
    // An id no theme has (a custom theme that could not be read) falls back to the system
    // theme here only: the setting keeps the id until the user selects another theme.
    if (!theme(m_selectedID))
        m_selectedID = AppTheme::systemID();
}

AppTheme ThemeStore::current() const
{
    return theme(m_selectedID).value_or(AppTheme::systemTheme());
}

std::optional<AppTheme> ThemeStore::theme(const QString& id) const
{
    for (const QList<AppTheme>* list : { &AppTheme::builtins(), &m_custom }) {
        for (const AppTheme& t : *list) {
            if (t.id == id)
                return t;
        }
    }
    return std::nullopt;
}

void ThemeStore::select(const AppTheme& theme)
{
    m_defaults.setString(selectedKey(), theme.id);
    setSelectedID(theme.id);
}

void ThemeStore::setSelectedID(const QString& id)
{
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    emit selectedIDChanged();
    emit changed();
}

void ThemeStore::save(const AppTheme& theme)
{
    AppTheme copy = theme;
    copy.builtin = false;
    const auto it = std::ranges::find(m_custom, copy.id, &AppTheme::id);
    if (it != m_custom.end()) {
        if (*it == copy)
            return;
        *it = copy;
    } else {
        m_custom.append(copy);
    }
    persist();
}

void ThemeStore::deleteTheme(const AppTheme& theme)
{
    if (theme.builtin)
        return;
    const bool wasSelected = m_selectedID == theme.id;
    m_custom.removeIf([&theme](const AppTheme& t) { return t.id == theme.id; });
    // The selection moves first, so that nobody asked to redraw finds it pointing nowhere.
    if (wasSelected)
        select(AppTheme::systemTheme());
    persist();
}

AppTheme ThemeStore::duplicate(const AppTheme& theme)
{
    AppTheme copy = theme;
    copy.id = AppTheme::newID();
    copy.name = theme.name + tr(" copia");
    copy.builtin = false;
    m_custom.append(copy);
    persist();
    select(copy);
    return copy;
}

AppTheme ThemeStore::importTheme(const QByteArray& data)
{
    if (data.size() > maxFileSize)
        throw ThemeFormatError(tr("il file è troppo grande per un tema (più di %1 KB).").arg(maxFileSize / 1024));
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw ThemeFormatError(tr("il contenuto non è JSON (errore al carattere %1).").arg(error.offset));
    if (!doc.isObject())
        throw ThemeFormatError(tr("il file non contiene un tema."));
    AppTheme theme = AppTheme::fromJson(doc.object());
    // The file comes from outside: a colour beyond 0…1 is a damaged or hostile file.
    for (AppTheme::Field field : AppTheme::fields) {
        const auto& c = theme.colour(field);
        if (c && !c->isInRange())
            throw ThemeFormatError(tr("il colore «%1» ha valori fuori dall'intervallo da 0 a 1.").arg(AppTheme::key(field)));
    }
    theme.id = AppTheme::newID();
    theme.builtin = false;
    // Only spaces and tabs count as blank: a name of line breaks is kept as it is.
    if (std::ranges::all_of(theme.name, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }))
        theme.name = tr("Tema importato");
    m_custom.append(theme);
    persist();
    select(theme);
    return theme;
}

QByteArray ThemeStore::exportData(const AppTheme& theme)
{
    // A JSON object keeps its keys sorted, so the text lists them in alphabetical order.
    return QJsonDocument(theme.toJson()).toJson(QJsonDocument::Indented);
}

void ThemeStore::persist()
{
    QJsonArray array;
    for (const AppTheme& theme : std::as_const(m_custom))
        array.append(theme.toJson());
    // What could not be read is kept aside before it is overwritten, never lost unseen.
    StoredArray::write(m_defaults, customKey(), array, read(m_defaults).unreadable);
    emit customChanged();
    emit changed();
}
