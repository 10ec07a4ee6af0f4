#pragma once

#include <QPointer>
#include <QWidget>

class AppUpdater;
class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
struct UpdateCheckResult;

// The "Aggiornamenti" tab: the version, the switch of the automatic checks, a button that
// checks at once with the date of the last check, and the note on signed updates. The tab
// keeps no copy of the switches: it shows and writes the updater's.
class UpdateSettingsView final : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateSettingsView(QWidget* parent = nullptr);
    explicit UpdateSettingsView(AppUpdater& updater, QWidget* parent = nullptr);

    // The menu's "Controlla aggiornamenti…" and the About items, and the window that
    // reports what a check found; then the automatic checks begin. Once, at start-up.
    static void install();
    // What a check found, told to the user: every outcome of a check the user asked for,
    // and a newer version found by an automatic check, once per version.
    static void present(const UpdateCheckResult& result, AppUpdater& updater);
    // The report window shown last, while it is open.
    static QMessageBox* lastReport();

    // "Ultimo controllo: …" or "Nessun controllo ancora."
    QString lastCheckText() const;

private:
    void refresh();

    AppUpdater& m_updater;
    QCheckBox* m_automatic = nullptr;
    QCheckBox* m_download = nullptr;
    QPushButton* m_checkNow = nullptr;
    QLabel* m_lastCheck = nullptr;
};
