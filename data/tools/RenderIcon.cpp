// Renders the application icon's SVG to a square PNG of one side, for the icon theme's fixed-size folders:
//     corvane-render-icon ICON.svg SIDE OUT.png
// The PNG is written without a time stamp or any other varying chunk, so that the same SVG gives the same bytes.

#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: corvane-render-icon ICON.svg SIDE OUT.png\n");
        return 2;
    }
    const int side = std::atoi(argv[2]);
    if (side < 1 || side > 4096) {
        std::fprintf(stderr, "corvane-render-icon: the side must be 1 to 4096 pixels, not %s\n", argv[2]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "corvane-render-icon: cannot read the SVG %s\n", argv[1]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[3]), "png");
    // For PNG the quality is the compression: 0 the smallest file, the same pixels.
    writer.setQuality(0);
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "corvane-render-icon: cannot write %s: %s\n", argv[3], writer.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
