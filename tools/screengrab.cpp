// Saves the screen of $DISPLAY as a PNG, cut to what is drawn on it (the empty background in
// the bottom-right corner's colour is left out): screengrab FILE. For pictures of the window
// in the documentation.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {
// The smallest rectangle from the top-left corner that holds every pixel unlike the
// background.
QRect drawnArea(const QImage& image)
{
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int right = 0;
    int bottom = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) {
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    return QRect(0, 0, right, bottom);
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screengrab FILE\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen ? screen->grabWindow(0).toImage() : QImage();
    const QRect area = image.isNull() ? QRect() : drawnArea(image);
    if (area.isEmpty() || !image.copy(area).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screengrab: nothing on the screen to save into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
