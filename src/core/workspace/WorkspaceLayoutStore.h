#pragma once

#include "WorkspaceLayout.h"

#include <QJsonValue>
#include <QList>
#include <QObject>

#include <optional>

class UserDefaults;

// The named window arrangements, kept under "workspaceLayouts_v1" sorted by name.
class WorkspaceLayoutStore final : public QObject
{
    Q_OBJECT
public:
    static WorkspaceLayoutStore& shared();
    explicit WorkspaceLayoutStore(UserDefaults& defaults, QObject* parent = nullptr);

    static QString key() { return QStringLiteral("workspaceLayouts_v1"); }

    const QList<WorkspaceLayout>& layouts() const { return m_layouts; }
    // Adds `layout`, replacing any layout whose name differs only in case.
    void save(const WorkspaceLayout& layout);
    // Removes the layouts with `layout`'s id.
    void remove(const WorkspaceLayout& layout);

signals:
    void layoutsChanged();

private:
    void load();
    void persist();

    UserDefaults& m_defaults;
    QList<WorkspaceLayout> m_layouts;
    std::optional<QJsonValue> m_unreadable;
};
