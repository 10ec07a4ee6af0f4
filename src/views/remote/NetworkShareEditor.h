#pragma once

#include "core/remote/NetworkShare.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The sheet in which a saved connection is created or changed. Shows only the fields its
// kind uses, keeps the port in step with the kind and its security choice, and never
// touches secrets: those are asked for when connecting.
class NetworkShareEditor final : public QDialog
{
    Q_OBJECT
public:
    using OnSave = std::function<void(const NetworkShare& share, bool connect)>;
    NetworkShareEditor(const NetworkShare& draft, bool isNew, OnSave onSave, QWidget* parent = nullptr);

    const NetworkShare& draft() const { return m_draft; }

    static QString pathPrompt(NetworkShare::Proto proto);
    static QString footnote(NetworkShare::Proto proto);
    static qint64 defaultPort(const NetworkShare& share);
    // The port after the kind or its security changed from `before` to `after`: the new
    // default while the port was still the old one's, else the port the user typed.
    static qint64 portAfterChange(const NetworkShare& before, const NetworkShare& after);

private:
    using Shown = std::function<bool(const NetworkShare&)>;
    // `usable`: whether the shown row's field can be used now (none: always); a row that
    // depends on another choice of its kind stays in place, greyed, rather than coming
    // and going as the user makes that choice.
    void addRow(const QString& label, QWidget* field, Shown shown, Shown usable = {});
    QLineEdit* addLine(const QString& name, const QString& label, QString NetworkShare::*field, Shown shown);
    QCheckBox* addSwitch(const QString& name, const QString& label, bool NetworkShare::*field, Shown shown, Shown usable = {});
    void showDraft();
    void update();
    void chooseKey();
    void save(bool connect);

    NetworkShare m_draft;
    OnSave m_onSave;
    QFormLayout* m_form = nullptr;
    QComboBox* m_proto = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QComboBox* m_security = nullptr;
    QComboBox* m_auth = nullptr;
    QLineEdit* m_keyPath = nullptr;
    QLineEdit* m_path = nullptr;
    QLineEdit* m_region = nullptr;
    struct Row {
        QWidget* field;
        Shown shown;
        Shown usable;
    };
    QList<Row> m_rows;
    QList<QPair<QLineEdit*, QString NetworkShare::*>> m_lines;
    QList<QPair<QCheckBox*, bool NetworkShare::*>> m_switches;
    QLabel* m_footnote = nullptr;
    QLabel* m_clearText = nullptr;
    QLabel* m_shareHint = nullptr;
    QLabel* m_preview = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_saveAndConnect = nullptr;
    QWidget* m_keyRow = nullptr;
};
