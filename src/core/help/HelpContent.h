#pragma once

#include "HelpTopic.h"

#include "core/workspace/ShortcutAction.h"

#include <QList>

class ShortcutStore;

// The pages of the user guide, written here rather than read from files, so that every
// key they cite is the one the user has set: the pages are built afresh on each call.
namespace HelpContent
{
// The eighteen pages in reading order, "start" first and "trouble" last, with the keys of
// `store` in bold (or "(nessuna scorciatoia)" for a removed one).
QList<HelpTopic> topics(const ShortcutStore& store);

// The pages of `topics` whose title, summary and body hold every blank-separated word of
// `query`, ignoring case and accents; all of them when `query` is only blanks.
QList<HelpTopic> matching(const QList<HelpTopic>& topics, const QString& query);

// The label a page shows for a command's key: the key in bold, or "(nessuna scorciatoia)".
QString shortcutLabel(ShortcutAction action, const ShortcutStore& store);
// The key of a command as menus show it ("Ctrl+Maiusc+O"), or none when it has no key.
std::optional<QString> keyText(ShortcutAction action, const ShortcutStore& store);
} // namespace HelpContent
