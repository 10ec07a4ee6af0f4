#pragma once

#include "SmartFolder.h"

#include <QObject>
#include <QTimer>

#include <optional>

class SearchEngine;

// The live count of the smart folder editor: half a second after the draft last changed
// it runs the draft's search (its scope, hidden files left out) and publishes how many
// results each report holds, up to the search's limit. GUI thread only.
class SmartFolderPreview final : public QObject
{
    Q_OBJECT
public:
    explicit SmartFolderPreview(QObject* parent = nullptr);
    ~SmartFolderPreview() override;

    static constexpr int delayMs = 500;

    // None before the first report and while the draft has no condition.
    std::optional<int> count() const { return m_count; }
    bool isRunning() const { return m_isRunning; }
    // Searches started so far (tests of the delay).
    int started() const { return m_started; }

    // Takes the current draft: stops what runs and starts again after the delay.
    void update(const SmartFolder& draft);
    // Stops the pending start and the search (the sheet closed).
    void stop();

    // The result line: "Completa almeno un criterio", "Calcolo dei risultati…" or the count.
    QString resultText(const SmartFolder& draft) const;

signals:
    void changed();

private:
    void begin();

    SearchEngine* m_search;
    QTimer m_delay;
    std::optional<int> m_count;
    bool m_isRunning = false;
    int m_started = 0;
    SmartFolder m_draft;
};
