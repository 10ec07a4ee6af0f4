/*
 * Splits one help line into runs of a single style in one pass, and builds the HTML from those
 * same runs, so both forms agree on what counts as a mark. Bold is a state that each accepted pair
 * of stars flips, while a code span is cut out whole as a run of its own.
 */
#include "views/help/HelpMarkup.h"

namespace
{
// Where the next unescaped "**" begins at or after `from`, or -1.
qsizetype nextBoldMark(const QString& line, qsizetype from)
{
    for (qsizetype i = from; i + 1 < line.size(); ++i) {
        if (line.at(i) == u'\\') {
            // The escaped character is stepped over, so its star cannot begin a mark.
            ++i;
            continue;
        }
        if (line.at(i) == u'`') {
            // A code span hides its stars.
            const qsizetype close = line.indexOf(u'`', i + 1);
            if (close >= 0)
                i = close;
            continue;
        }
        if (line.at(i) == u'*' && line.at(i + 1) == u'*')
            return i;
    }
    return -1;
}
} // namespace

QList<HelpMarkup::Run> HelpMarkup::runs(const QString& line)
{
    QList<Run> out;
    Run current;
    auto flush = [&] {
        if (!current.text.isEmpty())
            out.append(current);
        current.text.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'\\' && i + 1 < line.size()) {
            current.text += line.at(++i);
            continue;
        }
        if (c == u'`') {
            const qsizetype close = line.indexOf(u'`', i + 1);
            // Two backquotes side by side, or one without a partner, fall through and the first is
            // kept as text.
            if (close > i + 1) {
                flush();
                out.append({ line.mid(i + 1, close - i - 1), current.bold, true });
                i = close;
                continue;
            }
        }
        if (c == u'*' && i + 1 < line.size() && line.at(i + 1) == u'*') {
            // Opening looks ahead for a closing mark, while closing needs no check. So "a ** b"
            // keeps its stars.
            if (current.bold || nextBoldMark(line, i + 2) >= 0) {
                flush();
                current.bold = !current.bold;
                ++i;
                continue;
            }
        }
        current.text += c;
    }
    flush();
    return out;
}

QString HelpMarkup::toHtml(const QString& line)
{
    QString html;
    for (const Run& run : runs(line)) {
        // Escaped before the tags are added, or the tags themselves would show as text.
        QString text = run.text.toHtmlEscaped();
        if (run.code)
            text = QStringLiteral("<code>") + text + QStringLiteral("</code>");
        if (run.bold)
            text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        html += text;
    }
    return html;
}
