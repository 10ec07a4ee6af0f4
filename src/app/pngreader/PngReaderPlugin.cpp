// Qt asks every image-format plug-in whether it reads "png" before it tries its own PNG
// reader, and so loads them all (TIFF, WebP, JPEG, MNG… with their libraries) at the first
// PNG icon of the first window. This plug-in, linked into the program, claims PNG files by
// their name and reads them with Qt's own reader, so that a PNG file loads no plug-in at
// all. A file named .png that holds something else, and PNG data in memory, are refused
// here and read as before; writing PNG files is left to Qt.
//
// What a reader asks before it reads (the picture's size and format, its text, its
// orientation) and the size it asks for are answered and passed on by Qt's reader too:
// callers judge a picture by them (a thumbnail is made only of a file read whole, at the
// size its header announces).
#include <QFile>
#include <QImageIOPlugin>
#include <QImageReader>

#include <memory>

namespace
{
// Set while this plug-in has Qt's own reader read a file: the question "who reads png?"
// asked again from inside must not come back here.
thread_local bool reading = false;

bool holdsPng(QIODevice* device)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return device && device->isReadable() && device->peek(signature.size()) == signature;
}

class PngHandler : public QImageIOHandler
{
    // Runs `work` on Qt's own reader of the device, made at the first question and kept:
    // it reads the header once, then the picture from where the header ended.
    template <typename Work> auto inner(Work work) const
    {
        const bool outer = reading;
        reading = true;
        if (!m_reader) {
            m_reader = std::make_unique<QImageReader>(device(), "png");
            m_reader->setAutoDetectImageFormat(false);
            m_reader->setDecideFormatFromContent(false);
            // Turned by the caller's reader, which is told the orientation.
            m_reader->setAutoTransform(false);
        }
        struct Restore {
            bool value;
            ~Restore() { reading = value; }
        } restore { outer };
        return work(*m_reader);
    }

public:
    bool canRead() const override
    {
        // Once a question was answered, Qt's reader has read the header: the device no
        // longer stands at the signature.
        if (m_reader)
            return inner([](QImageReader& r) { return r.canRead(); });
        if (!holdsPng(device()))
            return false;
        setFormat("png");
        return true;
    }

    bool read(QImage* image) override
    {
        return inner([image](QImageReader& r) { return r.read(image); });
    }

    bool supportsOption(ImageOption option) const override
    {
        switch (option) {
        case Size:
        case ImageFormat:
        case ScaledSize:
        case Description:
        case ImageTransformation:
            return true;
        default:
            return false;
        }
    }

    QVariant option(ImageOption option) const override
    {
        switch (option) {
        case Size:
            return inner([](QImageReader& r) { return r.size(); });
        case ImageFormat:
            return inner([](QImageReader& r) { return int(r.imageFormat()); });
        case ScaledSize:
            return inner([](QImageReader& r) { return r.scaledSize(); });
        case Description:
            // As Qt's reader gives it: "key: value" pairs between empty lines.
            return inner([](QImageReader& r) {
                QStringList pairs;
                for (const QString& key : r.textKeys())
                    pairs << key + QStringLiteral(": ") + r.text(key).simplified();
                return pairs.join(QStringLiteral("\n\n"));
            });
        case ImageTransformation:
            return inner([](QImageReader& r) { return int(r.transformation()); });
        default:
            return {};
        }
    }

    void setOption(ImageOption option, const QVariant& value) override
    {
        if (option == ScaledSize)
            inner([&value](QImageReader& r) { r.setScaledSize(value.toSize()); });
    }

private:
    mutable std::unique_ptr<QImageReader> m_reader;
};
} // namespace

class PngReaderPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pngreader.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (reading || format != "png")
            return {};
        // Without a device Qt asks what the plug-in can do at all.
        if (!device)
            return CanRead;
        // Files only: Qt's reader finds its way to a file's PNG reader by the file's name,
        // but from memory it would ask every plug-in again.
        return qobject_cast<QFile*>(device) && holdsPng(device) ? CanRead : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new PngHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "PngReaderPlugin.moc"
