// Renders one of our SVG drawings to the raster file the forms load (PNG or BMP by suffix).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Set before the application object exists, so rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Any argument count other than two returns 2, which sets it apart from the read and write
    // failures that return 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: svg2png IN.svg OUT.png|OUT.bmp\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg2png: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    // BMP output is drawn opaque over white, while any other suffix keeps a transparent
    // background.
    const bool opaque = out.endsWith(QLatin1String(".bmp"));
    // The image takes the drawing's default size, with no scaling.
    QImage image(renderer.defaultSize(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Ending the painter first means all drawing is finished before the image is saved.
    painter.end();
    // QImage::save picks the file format from the suffix of out.
    if (!image.save(out)) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
