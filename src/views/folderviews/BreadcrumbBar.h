#pragma once

#include "core/files/FileBrowserModel.h"

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QFrame;
class QVBoxLayout;

// The field of the breadcrumb bar while editing: Tab completes (and never moves the
// focus away), Return opens, Escape closes the list or leaves editing.
class BreadcrumbField final : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void tabPressed();
    void escapePressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// One crumb: a button that opens its folder and takes dropped files.
class CrumbButton final : public QToolButton
{
    Q_OBJECT
public:
    CrumbButton(FileBrowserModel* model, const QUrl& folder, QWidget* parent = nullptr);
    QUrl folder() const { return m_folder; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<FileBrowserModel> m_model;
    QUrl m_folder;
};

// The path bar above a pane. At rest: one crumb per folder from the root down to the
// pane's folder, each with a menu of its subfolders. A click beside the crumbs turns it
// into a path field with Tab completion. Subfolders and completions are listed on a
// worker thread, so a slow or remote folder never holds up the window.
class BreadcrumbBar final : public QWidget
{
    Q_OBJECT
public:
    explicit BreadcrumbBar(FileBrowserModel* model, QWidget* parent = nullptr);
    ~BreadcrumbBar() override;

    FileBrowserModel* model() const { return m_model; }
    bool isEditing() const { return m_editing; }
    BreadcrumbField* field() const { return m_field; }
    QString text() const;
    const QStringList& suggestions() const { return m_suggestions; }
    QWidget* suggestionList() const { return m_popup; }
    QList<CrumbButton*> crumbs() const { return m_crumbs; }
    // The button that lists the leading crumbs the width leaves out; hidden when all fit.
    QToolButton* hiddenCrumbs() const { return m_overflow; }
    // The subfolder menu of crumb `i`, filled as its listing arrives.
    QMenu* subfolderMenu(int i) const;

    void startEditing();
    void stopEditing();
    void complete();
    void takeSuggestion(const QString& name);
    void commit();

signals:
    // A completion or a subfolder listing has been applied (tests wait on it).
    void listingApplied();
    // Editing ended from the keyboard, by Return or Escape: the keys go back to the list.
    void keysReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildCrumbs();
    // Shows as many crumbs as the width holds, the current folder's first; the leading
    // ones left out are listed by the "…" button.
    void fitCrumbs();
    void fillMenu(QMenu* menu, const QUrl& folder);
    void setSuggestions(const QStringList& names);
    void placePopup();
    void textEdited();

    QPointer<FileBrowserModel> m_model;
    QStackedWidget* m_stack;
    QWidget* m_crumbRow;
    QHBoxLayout* m_crumbLayout;
    BreadcrumbField* m_field;
    QFrame* m_popup;
    QVBoxLayout* m_popupLayout;
    QToolButton* m_overflow;
    QList<CrumbButton*> m_crumbs;
    QList<QToolButton*> m_chevrons;
    QStringList m_suggestions;
    bool m_editing = false;
    bool m_skipClear = false;
    quint64 m_completionGeneration = 0;
};
