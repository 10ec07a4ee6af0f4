/*
 * Splits a help page's body into blocks line by line, holding consecutive bullet lines back until
 * another line or the end of the text closes their list.
 */
#include "HelpBlock.h"

QList<HelpBlock> HelpBlock::parse(const QString& body)
{
    QList<HelpBlock> blocks;
    QStringList run;
    auto closeRun = [&] {
        if (run.isEmpty())
            return;
        blocks.append({ Kind::bullets, {}, run });
        run.clear();
    };
    for (const QString& line : body.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("- "))) {
            run.append(line.mid(2));
            continue;
        }
        closeRun();
        blocks.append({ Kind::text, line, {} });
    }
    closeRun();
    return blocks;
}
