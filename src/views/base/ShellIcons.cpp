#include "views/base/ShellIcons.h"

#include "core/files/FileItem.h"
#include "core/files/IconThemeIndex.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace
{
// The sizes the first window draws its symbols at (menus and sidebar rows, the toolbar):
// drawn ahead on the worker thread that parses the file.
constexpr int kDrawnAhead[] = { 16, 18 };

// The picture drawn as Qt's SVG icon engine draws it: its own proportions within `size`.
QImage drawShape(QSvgRenderer& renderer, const QSize& size)
{
    QSize actual = renderer.defaultSize();
    if (!actual.isNull())
        actual.scale(size, Qt::KeepAspectRatio);
    if (actual.isEmpty())
        return {};
    QImage image(actual, QImage::Format_ARGB32_Premultiplied);
    image.fill(0x00000000);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

// A parsed SVG file with its shape already drawn at the common sizes.
// The screens' device pixel ratio; 1 without a GUI application (qApp would claim one).
qreal applicationRatio()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

struct ParsedShape {
    std::shared_ptr<QSvgRenderer> renderer;
    QHash<int, QImage> drawn; // by side, for a device pixel ratio of 1
};

// Paints the source's shape in a colour of the application palette. Pixmaps are kept per
// size, mode, state and colour: a toolbar repaints them often, a palette change rarely.
class TintedIconEngine final : public QIconEngine
{
public:
    explicit TintedIconEngine(const QIcon& source)
        : m_source(source)
    {
    }
    // The theme's icon `themeName`, which the theme draws from the one SVG file `svgFile`
    // at every size: the file is parsed once, on a worker thread while the window is being
    // built, and drawn as Qt would draw it; the theme's own icon is looked up only if ever
    // needed (a high-density screen, a file that does not parse).
    TintedIconEngine(const QString& themeName, const QString& svgFile)
        : m_themeName(themeName)
        , m_svgFile(svgFile)
    {
        parse();
    }

    QIconEngine* clone() const override
    {
        // The copy shares the parsed file.
        auto* copy = new TintedIconEngine(m_source);
        copy->m_themeName = m_themeName;
        copy->m_svgFile = m_svgFile;
        copy->m_parsed = m_parsed;
        return copy;
    }
    QString key() const override { return QStringLiteral("ShellIcons::tinted"); }
    bool isNull() override { return m_themeName.isEmpty() && m_source.isNull(); }
    QString iconName() override { return m_themeName.isEmpty() ? m_source.name() : m_themeName; }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return source().availableSizes(mode, state); }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A theme's scalable icon takes any size asked, as Qt's theme engine answers.
        if (!m_themeName.isEmpty())
            return size;
        return m_source.actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QColor colour = colourOf(mode);
        const QString cacheKey = QStringLiteral("%1x%2/%3/%4/%5")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(int(mode))
                                     .arg(int(state))
                                     .arg(colour.rgba());
        if (const auto found = m_cache.constFind(cacheKey); found != m_cache.constEnd())
            return *found;
        // The source's own disabled rendering is a greyed copy: the shape is what counts.
        QImage image = sourceImage(size, state);
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            const int width = image.width();
            const int height = image.height();
            // Some one-colour icons are drawn see-through as a whole (the empty star): the
            // shape is taken at full strength, the colour's own alpha applies.
            int strongest = 0;
            for (int y = 0; y < height; ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < width; ++x)
                    strongest = std::max(strongest, qAlpha(line[x]));
            }
            const QRgb rgb = colour.rgb() & 0xffffff;
            const int colourAlpha = colour.alpha();
            for (int y = 0; y < height && strongest > 0; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const int alpha = qAlpha(line[x]) * colourAlpha / strongest;
                    line[x] = (QRgb(alpha) << 24) | rgb;
                }
            }
        }
        const QPixmap pixmap = QPixmap::fromImage(std::move(image));
        // One engine serves every place that shows its name, in several sizes and modes.
        if (m_cache.size() > 64)
            m_cache.clear();
        m_cache.insert(cacheKey, pixmap);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap p = pixmap(size, mode, state);
        p.setDevicePixelRatio(scale);
        return p;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QPixmap p = pixmap(rect.size() * scale, mode, state);
        painter->drawPixmap(rect, p);
    }

private:
    // Parses the SVG file on a worker thread, while the window is being built, and draws
    // it there at the sizes the window asks for first.
    void parse()
    {
        if (m_svgFile.isEmpty())
            return;
        const bool plainDensity = applicationRatio() <= 1.0;
        m_parsed = QtConcurrent::run([svgFile = m_svgFile, plainDensity] {
            ParsedShape parsed;
            parsed.renderer = std::make_shared<QSvgRenderer>(svgFile);
            if (plainDensity && parsed.renderer->isValid()) {
                for (const int side : kDrawnAhead)
                    parsed.drawn.insert(side, drawShape(*parsed.renderer, QSize(side, side)));
            }
            // Drawn from the GUI thread later; a still picture needs no event loop.
            parsed.renderer->moveToThread(nullptr);
            return parsed;
        });
    }

    // The theme's own icon: given, or looked up by name the first time it is needed.
    const QIcon& source()
    {
        if (m_source.isNull() && !m_themeName.isEmpty())
            m_source = QIcon::fromTheme(m_themeName);
        return m_source;
    }

    QImage sourceImage(const QSize& size, QIcon::State state)
    {
        const qreal ratio = applicationRatio();
        if (!m_parsed.isValid() || ratio > 1.0)
            return source().pixmap(size, QIcon::Normal, state).toImage();
        const ParsedShape& parsed = m_parsed.result();
        if (!parsed.renderer->isValid())
            return source().pixmap(size, QIcon::Normal, state).toImage();
        if (size.width() == size.height()) {
            if (const auto drawn = parsed.drawn.constFind(size.width()); drawn != parsed.drawn.constEnd())
                return *drawn;
        }
        return drawShape(*parsed.renderer, size);
    }

    static QColor colourOf(QIcon::Mode mode)
    {
        const QPalette palette = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        case QIcon::Normal:
        case QIcon::Active:
            break;
        }
        return palette.color(QPalette::Active, QPalette::WindowText);
    }

    QIcon m_source;
    QString m_themeName;
    QString m_svgFile;
    QFuture<ParsedShape> m_parsed;
    QHash<QString, QPixmap> m_cache;
};

// A file's icon when the desktop has no icon theme at all: a plain page or folder shape.
QIcon drawnFileIcon(bool folder)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(110, 110, 110));
    if (folder) {
        p.setBrush(QColor(120, 170, 220));
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
    } else {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
    }
    return QIcon(pixmap);
}
} // namespace

void ShellIcons::useDesktopTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (!paths.contains(dir + QStringLiteral("/icons")))
            paths.append(dir + QStringLiteral("/icons"));
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // Set now, before the first icon: changing the fallback later makes every icon made
    // until then look itself up again.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // The first window's icons ask the themes' caches: they are read meanwhile.
    IconThemeIndex::prepare();
    // Qt reads the theme's index and checks its cache at the first icon asked of it (a
    // millisecond or more). Asked now, that overlaps the loading of the fonts, which the
    // first window waits for at its first text; the folders' icon is the first it shows.
    (void)QIcon::fromTheme(QStringLiteral("folder"));
}

QIcon ShellIcons::tinted(const QIcon& source)
{
    if (source.isNull())
        return {};
    return QIcon(new TintedIconEngine(source));
}

QIcon ShellIcons::named(const QString& name, const QString& fallback)
{
    // One icon per name for the whole program: the toolbar, the menus and every sidebar
    // row that shows the same symbol share its engine and so its painted pixmaps, and a
    // rebuilt sidebar section paints nothing anew. Keyed by theme too: a theme set later
    // looks the name up again.
    static QHash<QString, QIcon>* icons = [] {
        auto* hash = new QHash<QString, QIcon>;
        // Pixmaps are let go while the application still exists.
        qAddPostRoutine([] { icons->clear(); });
        return hash;
    }();
    const QString key = QIcon::themeName() + QLatin1Char('\n') + QIcon::fallbackThemeName() + QLatin1Char('\n') + name
        + QLatin1Char('\n') + fallback;
    if (const auto found = icons->constFind(key); found != icons->constEnd())
        return *found;
    QIcon result;
    for (const QString& n : { name, fallback }) {
        if (n.isEmpty())
            continue;
        // Names the themes lack are not asked for: Qt's first miss costs milliseconds.
        const QString symbolicName = n + QStringLiteral("-symbolic");
        // Nor are those the themes' caches place in one SVG file: Qt's lookup of a name
        // checks a dozen files, and the window asks for some forty names as it opens.
        if (const QString file = IconThemeIndex::scalableFile(symbolicName); !file.isEmpty()) {
            result = QIcon(new TintedIconEngine(symbolicName, file));
            break;
        }
        const QIcon symbolic = IconThemeIndex::themeIcon(symbolicName);
        if (!symbolic.isNull()) {
            result = tinted(symbolic);
            break;
        }
        const QIcon icon = IconThemeIndex::themeIcon(n);
        if (!icon.isNull()) {
            result = icon;
            break;
        }
    }
    icons->insert(key, result);
    return result;
}

QIcon ShellIcons::file(const FileItem& item)
{
    static QHash<QString, QIcon>* icons = [] {
        auto* hash = new QHash<QString, QIcon>;
        qAddPostRoutine([] { icons->clear(); });
        return hash;
    }();
    const QString name = item.iconName();
    const QString key = name + (item.isDirectory ? QStringLiteral("|folder") : QStringLiteral("|file"));
    if (const auto found = icons->constFind(key); found != icons->constEnd())
        return *found;
    // A name the themes lack is not asked for: Qt's first miss costs milliseconds (text
    // files ask for "text-plain", which Adwaita has only as "text-x-generic").
    QIcon icon = IconThemeIndex::themeIcon(name);
    if (const QString generic = item.genericIconName(); icon.isNull() && !generic.isEmpty())
        icon = IconThemeIndex::themeIcon(generic);
    if (icon.isNull())
        icon = QIcon::fromTheme(item.isDirectory ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
    if (icon.isNull())
        icon = drawnFileIcon(item.isDirectory);
    icons->insert(key, icon);
    return icon;
}

QIcon ShellIcons::file(const QUrl& url, bool isDirectory)
{
    FileItem item;
    item.url = url;
    item.name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    item.isDirectory = isDirectory;
    return file(item);
}
