#pragma once

#include <QString>

#include <optional>

// One page of the user guide. `body` is one paragraph or one "- " bullet item per line,
// with inline **bold** and `code`; `symbol` is a freedesktop icon name.
struct HelpTopic {
    // What a page shows after its body.
    enum class Extra { shortcuts };

    QString id;
    QString title;
    QString symbol;
    QString summary;
    QString body;
    std::optional<Extra> extra;
};
