/*
 * Keeps the named arrangements in memory and mirrors them to the user defaults as one JSON text.
 * The constructor loads the list once; after that save and remove change it, write it whole and
 * then signal. A stored value that can't be read leaves the list empty but is held until the next
 * write, which moves it to a key of its own before the main key is overwritten.
 */
#include "WorkspaceLayoutStore.h"

#include "core/base/NaturalOrder.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

WorkspaceLayoutStore& WorkspaceLayoutStore::shared()
{
    // Allocated once and never deleted, so it stays valid for code that runs during static
    // destruction at exit.
    static WorkspaceLayoutStore* instance = new WorkspaceLayoutStore(UserDefaults::shared());
    return *instance;
}

WorkspaceLayoutStore::WorkspaceLayoutStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    load();
}

void WorkspaceLayoutStore::load()
{
    m_layouts.clear();
    m_unreadable.reset();
    const QJsonValue stored = m_defaults.value(key());
    // Nothing stored is the normal first start, not an unreadable value, so nothing is set aside.
    if (stored.isUndefined() || stored.isNull())
        return;
    QJsonArray array;
    bool ok = false;
    // Two forms are accepted: the JSON text that persist writes, and a native array. A value of
    // another type leaves `ok` false and counts as unreadable.
    if (stored.isString()) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        ok = error.error == QJsonParseError::NoError && doc.isArray();
        array = doc.array();
    } else if (stored.isArray()) {
        ok = true;
        array = stored.toArray();
    }
    QList<WorkspaceLayout> list;
    for (const QJsonValue& v : std::as_const(array)) {
        if (!ok)
            break;
        const auto layout = WorkspaceLayout::fromJson(v);
        // One bad entry condemns the whole value. Keeping the good ones would let the next write
        // erase the bad one without a copy.
        if (!layout)
            ok = false;
        else
            list.append(*layout);
    }
    if (ok)
        m_layouts = list;
    else
        m_unreadable = stored; // kept aside at the next write, not lost
}

void WorkspaceLayoutStore::persist()
{
    // The copy must come before the main key is written, which still holds the same value.
    // Resetting the member makes this happen once, so later writes leave the copy alone.
    if (m_unreadable) {
        m_defaults.setValue(key() + QStringLiteral(".unreadable"), *m_unreadable);
        m_unreadable.reset();
    }
    QJsonArray array;
    for (const WorkspaceLayout& l : std::as_const(m_layouts))
        array.append(l.toJson());
    m_defaults.setString(key(), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void WorkspaceLayoutStore::save(const WorkspaceLayout& layout)
{
    m_layouts.removeIf([&](const WorkspaceLayout& l) { return l.name.compare(layout.name, Qt::CaseInsensitive) == 0; });
    m_layouts.append(layout);
    // The new layout was appended last, so a stable sort puts it after others whose names rank
    // equal.
    std::stable_sort(m_layouts.begin(), m_layouts.end(),
        [](const WorkspaceLayout& a, const WorkspaceLayout& b) { return NaturalOrder::lessThan(a.name, b.name); });
    persist();
    emit layoutsChanged();
}

void WorkspaceLayoutStore::remove(const WorkspaceLayout& layout)
{
    m_layouts.removeIf([&](const WorkspaceLayout& l) { return l.id == layout.id; });
    persist();
    emit layoutsChanged();
}
