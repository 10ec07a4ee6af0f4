#pragma once

#include <QMetaType>

// Where a pane search looks: the plain filter of the folder, a name search in this folder
// or on the whole computer, a content search in this folder or on the whole computer.
// Raw values are the case names. (The search layer adds titles and placeholders.)
enum class SearchScope { filter, folder, computer, contentFolder, contentComputer };

Q_DECLARE_METATYPE(SearchScope)
