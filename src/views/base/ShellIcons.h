#pragma once

#include <QIcon>
#include <QString>

// Icons of the shell's controls from the desktop's icon theme. Themes such as Adwaita
// ship many of them only in their "-symbolic" form, so that form is tried too.
namespace ShellIcons
{
inline QIcon named(const QString& name, const QString& fallback = {})
{
    for (const QString& n : { name, fallback }) {
        if (n.isEmpty())
            continue;
        QIcon icon = QIcon::fromTheme(n);
        if (icon.isNull())
            icon = QIcon::fromTheme(n + QStringLiteral("-symbolic"));
        if (!icon.isNull())
            return icon;
    }
    return {};
}
} // namespace ShellIcons
