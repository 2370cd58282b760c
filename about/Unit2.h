#pragma once

#include <QDialog>
#include <QPointer>

class TForm1;

namespace Ui {
class TForm2;
}

// The About window: created hidden once, when About... is first chosen, then only shown and
// hidden. While it is shown the player window is disabled, so it acts as modal without
// running a modal loop.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // The window that is disabled while this one shows and enabled again when it goes away.
    void setPlayerWindow(QWidget* player);

public slots:
    void okbtnClick();
    // Escape and a close from the window manager end here: they act as OK, so the player
    // window is never left disabled.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyFonts();
    void fitLabelsToText();

    Ui::TForm2* ui;
    QPointer<QWidget> playerWindow;
};

// Gives the player window its About window, made when first asked for.
void giveAboutWindow(TForm1& player);
