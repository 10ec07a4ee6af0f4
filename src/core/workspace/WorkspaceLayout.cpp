/*
 * Turns saved window arrangements into JSON and back, checking shape and types on the way in.
 * Writing nests from the outside: a workspace asks its tabs, and a tab its panes, to build their
 * own objects. Reading goes the same way and is all or nothing, since a failure in one pane
 * travels up as an empty optional and rejects the whole arrangement. Only types are judged here;
 * whether a folder exists or a view mode is known is left to whoever applies the layout.
 */
#include "WorkspaceLayout.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <climits>

namespace
{
// JSON numbers arrive as doubles, so a whole number is recognised by a round trip through qint64:
// 2.0 comes back equal and gives 2, while 2.5 becomes 2 and is refused. A missing key is an
// undefined value, not a double, and is refused too.
std::optional<qint64> integer(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}
} // namespace

QJsonObject PaneLayout::toJson() const
{
    return QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("viewMode"), viewMode },
        { QStringLiteral("iconSize"), iconSize }, { QStringLiteral("showHidden"), showHidden } };
}

std::optional<PaneLayout> PaneLayout::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue mode = o.value(QStringLiteral("viewMode"));
    const QJsonValue size = o.value(QStringLiteral("iconSize"));
    const QJsonValue hidden = o.value(QStringLiteral("showHidden"));
    // A missing key yields an undefined value, which fails its type test, so this one condition
    // covers both absent and mistyped keys.
    if (!path.isString() || !mode.isString() || !size.isDouble() || !hidden.isBool())
        return std::nullopt;
    return PaneLayout { path.toString(), mode.toString(), size.toDouble(), hidden.toBool() };
}

QJsonObject TabLayout::toJson() const
{
    QJsonArray list;
    for (const PaneLayout& p : panes)
        list.append(p.toJson());
    return QJsonObject { { QStringLiteral("panes"), list }, { QStringLiteral("isDual"), isDual },
        { QStringLiteral("activePane"), activePane } };
}

std::optional<TabLayout> TabLayout::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue panes = o.value(QStringLiteral("panes"));
    const QJsonValue dual = o.value(QStringLiteral("isDual"));
    const auto active = integer(o.value(QStringLiteral("activePane")));
    if (!panes.isArray() || !dual.isBool() || !active)
        return std::nullopt;
    TabLayout tab;
    for (const QJsonValue& p : panes.toArray()) {
        const auto pane = PaneLayout::fromJson(p);
        // One bad pane refuses the tab: dropping it alone would shift the panes after it to
        // another index.
        if (!pane)
            return std::nullopt;
        tab.panes.append(*pane);
    }
    tab.isDual = dual.toBool();
    // Narrowed by clamping, not by a cast that could wrap: 3000000000 becomes 2147483647. Whether
    // the index names a real pane is not checked here.
    tab.activePane = int(std::clamp<qint64>(*active, INT_MIN, INT_MAX));
    return tab;
}

QJsonObject WorkspaceLayout::toJson() const
{
    QJsonArray list;
    for (const TabLayout& t : tabs)
        list.append(t.toJson());
    return QJsonObject { { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() }, { QStringLiteral("name"), name },
        { QStringLiteral("tabs"), list }, { QStringLiteral("selectedTab"), selectedTab } };
}

std::optional<WorkspaceLayout> WorkspaceLayout::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue idText = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue tabs = o.value(QStringLiteral("tabs"));
    const auto selected = integer(o.value(QStringLiteral("selectedTab")));
    if (!idText.isString() || !name.isString() || !tabs.isArray() || !selected)
        return std::nullopt;
    const QString idString = idText.toString();
    const QUuid id = QUuid::fromString(idString);
    // The text must have the 36 characters toJson writes, because QUuid::fromString also accepts
    // the 38 character form in braces. The null test catches text that does not parse.
    if (idString.size() != 36 || id.isNull())
        return std::nullopt;
    WorkspaceLayout layout;
    layout.id = id;
    layout.name = name.toString();
    for (const QJsonValue& t : tabs.toArray()) {
        const auto tab = TabLayout::fromJson(t);
        if (!tab)
            return std::nullopt;
        layout.tabs.append(*tab);
    }
    layout.selectedTab = int(std::clamp<qint64>(*selected, INT_MIN, INT_MAX));
    return layout;
}

QString WorkspaceLayout::menuTitle() const
{
    // The singular is used for exactly one tab, so zero tabs read "0 schede".
    const int n = int(tabs.size());
    const QString unit = n == 1 ? QCoreApplication::translate("WorkspaceLayout", "scheda")
                                : QCoreApplication::translate("WorkspaceLayout", "schede");
    return name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(' ') + unit + QLatin1Char(')');
}
