#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A classic picture button: a raised bevel (sunken while pressed) around a
// glyph and no caption. The glyph holds two images side by side, the left one
// drawn while the button is enabled, the right one while it is disabled; the
// colour of its bottom-left pixel is transparent. A right click, also on a
// disabled button, goes to the parent's popup menu.
class TBitBtn : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)

public:
    explicit TBitBtn(QWidget* parent = nullptr);

    QPixmap Glyph() const { return glyph_; }
    void setGlyph(const QPixmap& glyph);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBevel(QPainter& painter) const;

    QPixmap glyph_;
    QPixmap enabledImage_;
    QPixmap disabledImage_;
};
