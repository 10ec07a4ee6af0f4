#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// How a pane shows its folder. Stored by its raw value ("list", "icons", "columns").
enum class ViewMode { list, icons, columns };

namespace ViewModes
{
// Every case, in order.
const QList<ViewMode>& all();
QString rawValue(ViewMode mode);
std::optional<ViewMode> fromRawValue(const QString& raw);
// "Elenco", "Icone", "Colonne".
QString title(ViewMode mode);
} // namespace ViewModes

Q_DECLARE_METATYPE(ViewMode)
