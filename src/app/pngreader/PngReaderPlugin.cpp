// Qt asks every image-format plug-in whether it reads "png" before it tries its own PNG
// reader, and so loads them all (TIFF, WebP, JPEG, MNG… with their libraries) at the first
// PNG icon of the first window. This plug-in, linked into the program, claims PNG files by
// their name and reads them with Qt's own reader, so that a PNG file loads no plug-in at
// all. A file named .png that holds something else, and PNG data in memory, are refused
// here and read as before; writing PNG files is left to Qt.
#include <QFile>
#include <QImageIOPlugin>
#include <QImageReader>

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
public:
    bool canRead() const override
    {
        if (!holdsPng(device()))
            return false;
        setFormat("png");
        return true;
    }

    bool read(QImage* image) override
    {
        reading = true;
        QImageReader qtReader(device(), "png");
        qtReader.setAutoDetectImageFormat(false);
        const bool done = qtReader.read(image);
        reading = false;
        return done;
    }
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
