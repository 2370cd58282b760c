#include "Unit2.h"

#include "ui_Unit2.h"

TForm2::TForm2(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::TForm2) {
    ui->setupUi(this);
    connect(ui->okbtn, &QPushButton::clicked, this, &TForm2::okbtnClick);
}

TForm2::~TForm2() {
    delete ui;
}

void TForm2::setPlayerWindow(QWidget* player) {
    playerWindow = player;
}

void TForm2::okbtnClick() {
    if (playerWindow)
        playerWindow->setEnabled(true);
    hide();
}
