#pragma once

#include <QDialog>
#include <QPointer>

namespace Ui {
class TForm2;
}

// The About window: created hidden once, then only shown and hidden. While it is shown the
// player window is disabled, so it acts as modal without running a modal loop.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // The window to enable again when the About window goes away.
    void setPlayerWindow(QWidget* player);

public slots:
    void okbtnClick();

private:
    Ui::TForm2* ui;
    QPointer<QWidget> playerWindow;
};
