#include "TBitBtn.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QtMath>

namespace {

constexpr int numGlyphs = 2;
// Two lines of bevel on each side, as classic buttons have.
constexpr int bevel = 2;

// The classic 3D colours, whatever the desktop's style.
QPalette classicPalette(QPalette palette) {
    palette.setColor(QPalette::Button, QColor(192, 192, 192));
    palette.setColor(QPalette::Light, QColor(255, 255, 255));
    palette.setColor(QPalette::Midlight, QColor(223, 223, 223));
    palette.setColor(QPalette::Dark, QColor(128, 128, 128));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    return palette;
}

QPixmap transparentImage(const QImage& glyph, int index, QRgb transparent) {
    const int width = glyph.width() / numGlyphs;
    const QImage image = glyph.copy(index * width, 0, width, glyph.height());
    QPixmap pixmap = QPixmap::fromImage(image);
    // MaskInColor: the pixels of that colour become the transparent ones.
    pixmap.setMask(pixmap.createMaskFromColor(QColor::fromRgb(transparent), Qt::MaskInColor));
    return pixmap;
}

// Pixel art stays sharp on a high-density screen: at a device pixel ratio of
// two or more each pixel of the image becomes a square of whole device pixels.
QPixmap forDevice(const QPixmap& image, qreal devicePixelRatio) {
    const int factor = qMax(1, qFloor(devicePixelRatio));
    if (factor == 1 || image.isNull())
        return image;
    QPixmap scaled =
        image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(factor);
    return scaled;
}

// Lines one pixel wide filled as rectangles, which stay whole pixels at any
// scale; a line drawn with a pen may come out thinner or blended.
void drawFrame(QPainter& painter, const QRect& rect, const QColor& topLeft,
               const QColor& bottomRight) {
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), topLeft);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), bottomRight);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), bottomRight);
}

} // namespace

TBitBtn::TBitBtn(QWidget* parent)
    : QAbstractButton(parent) {
    setPalette(classicPalette(palette()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TBitBtn::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    const QImage image = glyph.toImage();
    if (image.isNull()) {
        enabledImage_ = disabledImage_ = QPixmap();
    } else {
        const QRgb transparent = image.pixel(0, image.height() - 1);
        enabledImage_ = transparentImage(image, 0, transparent);
        disabledImage_ = transparentImage(image, 1, transparent);
    }
    updateGeometry();
    update();
}

QSize TBitBtn::sizeHint() const {
    // Classic picture buttons are 17 x 17 around 14 x 13 images.
    return enabledImage_.size() + QSize(3, 4);
}

void TBitBtn::drawBevel(QPainter& painter) const {
    const QPalette& colours = palette();
    const QRect outer = rect();
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    if (isDown()) {
        drawFrame(painter, outer, colours.color(QPalette::Shadow), colours.color(QPalette::Light));
        drawFrame(painter, inner, colours.color(QPalette::Dark), colours.color(QPalette::Midlight));
    } else {
        drawFrame(painter, outer, colours.color(QPalette::Light), colours.color(QPalette::Shadow));
        drawFrame(painter, inner, colours.color(QPalette::Midlight), colours.color(QPalette::Dark));
    }
}

// A disabled QAbstractButton swallows context menu events; QWidget passes them
// on to the parent.
bool TBitBtn::event(QEvent* event) {
    if (event->type() == QEvent::ContextMenu && !isEnabled())
        return QWidget::event(event);
    return QAbstractButton::event(event);
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    drawBevel(painter);
    // The keyboard focus, whether or not a key moved it there (the window's
    // activation gives Stop the focus at the start): a black ring on the face
    // just inside the bevel, 11.5:1 against the grey face, where no glyph
    // reaches; the glyph is drawn over it all the same.
    if (hasFocus()) {
        const QColor ring = palette().color(QPalette::Shadow);
        drawFrame(painter, rect().adjusted(bevel, bevel, -bevel, -bevel), ring, ring);
    }

    // The button's own state: behind a modal window the strip is disabled as a
    // whole but still shows what the sound is doing.
    const QPixmap& image = isEnabledTo(window()) ? enabledImage_ : disabledImage_;
    QPoint at((width() - image.width()) / 2, (height() - image.height()) / 2);
    if (isDown())
        at += QPoint(1, 1);
    painter.drawPixmap(at, forDevice(image, painter.device()->devicePixelRatio()));
}
