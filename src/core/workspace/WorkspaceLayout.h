#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A pane of a saved window arrangement: only its folder path and view settings.
struct PaneLayout {
    QString path;
    QString viewMode; // "list", "icons" or "columns"
    double iconSize = 72;
    bool showHidden = false;

    friend bool operator==(const PaneLayout&, const PaneLayout&) = default;
    QJsonObject toJson() const;
    static std::optional<PaneLayout> fromJson(const QJsonValue& value);
};

struct TabLayout {
    QList<PaneLayout> panes;
    bool isDual = false;
    int activePane = 0;

    friend bool operator==(const TabLayout&, const TabLayout&) = default;
    QJsonObject toJson() const;
    static std::optional<TabLayout> fromJson(const QJsonValue& value);
};

// A named arrangement of a main window: its tabs, and which one was selected.
struct WorkspaceLayout {
    QUuid id;
    QString name;
    QList<TabLayout> tabs;
    int selectedTab = 0;

    friend bool operator==(const WorkspaceLayout&, const WorkspaceLayout&) = default;
    QJsonObject toJson() const;
    // Every key is required with its type; other keys are ignored.
    static std::optional<WorkspaceLayout> fromJson(const QJsonValue& value);

    // "Lavoro (2 schede)", as the menus list it.
    QString menuTitle() const;
};
