/*
 * Builds the strip at the top of a pane and keeps it in step with the pane's FileBrowserModel. The
 * constructor lays out the widgets and ties the model's signals to refresh(), which rereads the
 * icon, the status text and the archive state from the model instead of tracking what changed. An
 * event filter on the widgets inside reports a press through the `activate` callback and then lets
 * the press go on. The active line does not follow the model: the owner switches it through
 * setActiveState().
 */
#include "views/folderviews/PaneHeader.h"
#include "views/base/ShellIcons.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/PaneArchives.h"
#include "core/files/FileBrowserModel.h"
#include "views/base/ElidedLabel.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/BreadcrumbBar.h"

#include "views/git/GitStatusLine.h"
#include <QEvent>
#include <QFrame>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Shared by the active line and, at 15% opacity, by the archive banner.
const QColor kOrange(255, 149, 0);

// The lists' own icon: the folder, or the archive file a browsed archive comes from. Told
// by the pane, never looked up: the folder's volume may hang.
QIcon folderIcon(const QUrl& url, bool isFolder)
{
    return ShellIcons::file(url, isFolder);
}
} // namespace

// The widgets come before the connections because refresh() writes into them. The header holds the
// model by plain pointer without owning it, so the model has to outlive any refresh or button
// click.
PaneHeader::PaneHeader(FileBrowserModel* model, WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("paneHeader"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_line = new QFrame(this);
    m_line->setObjectName(QStringLiteral("activeLine"));
    // The height stays 3 whether the line is lit or not, so switching panes doesn't shift the rows
    // below.
    m_line->setFixedHeight(3);
    m_line->setAutoFillBackground(true);
    column->addWidget(m_line);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(30, 30);
    row->addWidget(m_icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_path = new BreadcrumbBar(model, this);
    text->addWidget(m_path);
    // The counts and free space shorten at their end in a narrow pane rather than hold
    // the pane wider than the window has room for.
    m_status = new ElidedLabel(this, Qt::ElideRight);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setFont(TextStyles::font(TextStyle::Caption));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(m_status);
    text->addWidget(new GitStatusLine(model, workspace, this));
    row->addLayout(text, 1);
    column->addLayout(row);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("archiveBanner"));
    m_banner->setAutoFillBackground(true);
    {
        QPalette p = m_banner->palette();
        QColor tint = kOrange;
        tint.setAlphaF(0.15);
        p.setColor(QPalette::Window, tint);
        m_banner->setPalette(p);
        auto* b = new QHBoxLayout(m_banner);
        b->setContentsMargins(10, 5, 10, 5);
        b->setSpacing(8);
        auto* symbol = new QLabel(m_banner);
        symbol->setPixmap(ShellIcons::named(QStringLiteral("package-x-generic")).pixmap(16, 16));
        b->addWidget(symbol);
        m_bannerText = new QLabel(m_banner);
        // The archive's file name ends up in this text; as plain text, a name that looks like
        // markup is shown literally.
        m_bannerText->setTextFormat(Qt::PlainText);
        m_bannerText->setWordWrap(true);
        m_bannerText->setFont(TextStyles::font(TextStyle::Caption));
        b->addWidget(m_bannerText, 1);
        auto* extract = new QPushButton(tr("Estrai tutto qui"), m_banner);
        auto* leave = new QPushButton(tr("Esci"), m_banner);
        extract->setFont(TextStyles::font(TextStyle::Caption));
        leave->setFont(TextStyles::font(TextStyle::Caption));
        b->addWidget(extract);
        b->addWidget(leave);
        // The archive is looked up at the click, since the same button serves whatever folder the
        // pane is in by then; outside an archive the click does nothing.
        connect(extract, &QPushButton::clicked, this, [this] {
            if (const auto context = ArchiveBrowser::context(m_model->currentURL()))
                PaneArchives::extract(*m_model, { context->archive }, std::nullopt);
        });
        connect(leave, &QPushButton::clicked, this, [this] { m_model->leaveArchive(); });
    }
    column->addWidget(m_banner);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    connect(m_model, &FileBrowserModel::currentURLChanged, this, &PaneHeader::refresh);
    connect(m_model, &FileBrowserModel::statusTextChanged, this, &PaneHeader::refresh);
    connect(m_model, &FileBrowserModel::itemsChanged, this, &PaneHeader::refresh);
    connect(m_model, &FileBrowserModel::selectionChanged, this, &PaneHeader::refresh);
    // findChildren() also descends into nested widgets, so this has to follow the building of the
    // whole header. Widgets added to a watched one later are picked up by the filter's ChildAdded
    // branch.
    for (QWidget* child : findChildren<QWidget*>())
        watch(child);
    setActiveState(false, false);
    refresh();
}

void PaneHeader::watch(QWidget* widget)
{
    widget->installEventFilter(this);
}

bool PaneHeader::eventFilter(QObject* watched, QEvent* event)
{
    // `activate` is empty until the owner sets it, and calling an empty std::function throws. A
    // press that its widget ignores travels up to mousePressEvent() and calls it again, so the
    // callback must bear repeated calls, as PaneView's does by comparing the pane index first.
    if (event->type() == QEvent::MouseButtonPress && activate)
        activate(); // and the control still gets its click
    if (event->type() == QEvent::ChildAdded) {
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watch(w);
    }
    return QWidget::eventFilter(watched, event);
}

// The filter sits on the inner widgets only; presses on the header's own empty area arrive here.
void PaneHeader::mousePressEvent(QMouseEvent* event)
{
    if (activate)
        activate();
    QWidget::mousePressEvent(event);
}

void PaneHeader::setActiveState(bool showsActiveLine, bool isActive)
{
    // Both must hold: a tab with a single pane passes (false, true) and its line stays dark, as
    // there is no other pane to tell it from.
    m_lineShown = showsActiveLine && isActive;
    QPalette p = m_line->palette();
    p.setColor(QPalette::Window, m_lineShown ? kOrange : QColor(Qt::transparent));
    m_line->setPalette(p);
    m_line->setAutoFillBackground(m_lineShown);
    m_line->update();
}

QString PaneHeader::statusText() const
{
    return m_status->text();
}

void PaneHeader::refresh()
{
    const QUrl iconURL = m_model->iconURL();
    // In a plain folder the two addresses are equal and a folder icon is asked for; in a browsed
    // archive the icon's address is the archive file's, so they differ and the file's icon is
    // used.
    m_icon->setPixmap(folderIcon(iconURL, iconURL == m_model->currentURL()).pixmap(30, 30));
    m_status->setText(m_model->statusText());
    const auto context = ArchiveBrowser::context(m_model->currentURL());
    m_banner->setVisible(context.has_value());
    if (context) {
        m_bannerText->setText(tr("Dentro «%1»: i file sono una copia temporanea, le modifiche non tornano nell'archivio.")
                                  .arg(context->archive.fileName()));
    }
}
