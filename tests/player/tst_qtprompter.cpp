#include "QtPrompter.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Runs `act` on the modal box or dialog once its own event loop runs.
template <typename Dialog> void whenShown(std::function<void(Dialog&)> act) {
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}

QList<QAbstractButton*> visibleButtons(const QMessageBox& box) {
    QList<QAbstractButton*> visible;
    for (QAbstractButton* button : box.buttons())
        if (button->isVisible())
            visible << button;
    return visible;
}

} // namespace

class TestQtPrompter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void messageAnswers_data();
    void messageAnswers();
    void messageKinds_data();
    void messageKinds();
    void fileDialogs_data();
    void fileDialogs();
    void fileDialogCancelled();

private:
    QTemporaryDir dir_;
    QtPrompter prompter_;
};

void TestQtPrompter::messageAnswers_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<MessageAnswer>("answer");

    QTest::newRow("OK clicked") << "click" << MessageAnswer::Ok;
    QTest::newRow("Enter") << "enter" << MessageAnswer::Ok;
    QTest::newRow("Escape") << "escape" << MessageAnswer::Closed;
    QTest::newRow("close box") << "close" << MessageAnswer::Closed;
}

// OK is the only button, yet a box closed any other way says so.
void TestQtPrompter::messageAnswers() {
    QFETCH(QString, way);
    bool seen = false;
    whenShown<QMessageBox>([&](QMessageBox& box) {
        seen = true;
        const QList<QAbstractButton*> buttons = visibleButtons(box);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(box.standardButton(buttons.front()), QMessageBox::Ok);
        if (way == "click")
            QTest::mouseClick(buttons.front(), Qt::LeftButton);
        else if (way == "enter")
            QTest::keyClick(&box, Qt::Key_Return);
        else if (way == "escape")
            QTest::keyClick(&box, Qt::Key_Escape);
        else
            box.close();
        QVERIFY(!box.isVisible());
    });
    const MessageAnswer answer =
        prompter_.showMessage(nullptr, {MessageKind::Information, "Information", "Text", {}});
    QVERIFY(seen);
    QTEST(answer, "answer");
}

void TestQtPrompter::messageKinds_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");

    QTest::newRow("warning") << MessageKind::Warning << QMessageBox::Warning;
    QTest::newRow("information") << MessageKind::Information << QMessageBox::Information;
    QTest::newRow("error") << MessageKind::Error << QMessageBox::Critical;
}

void TestQtPrompter::messageKinds() {
    QFETCH(MessageKind, kind);
    QFETCH(QMessageBox::Icon, icon);
    bool seen = false;
    whenShown<QMessageBox>([&](QMessageBox& box) {
        seen = true;
        QCOMPARE(box.icon(), icon);
        QCOMPARE(box.windowTitle(), "Caption");
        QCOMPARE(box.text(), "Sound card busy!.");
        QCOMPARE(box.informativeText(), "The file does not exist");
        QVERIFY(box.windowModality() != Qt::NonModal);
    });
    prompter_.showMessage(nullptr,
                          {kind, "Caption", "Sound card busy!.", "The file does not exist"});
    QVERIFY(seen);
}

void TestQtPrompter::fileDialogs_data() {
    QTest::addColumn<FileDialogKind>("kind");
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("typed");

    QTest::newRow("open, a name that does not exist") << FileDialogKind::Open << ""
                                                      << "nothing.wav";
    QTest::newRow("save, suggested name") << FileDialogKind::Save << "sound1.wav"
                                          << "";
    QTest::newRow("save, typed name") << FileDialogKind::Save << "sound1.wav"
                                      << "copy.WAV";
}

// Qt's own dialog, taking whatever name is typed: an open dialog does not
// insist that the file exists, a save dialog does not ask before replacing.
void TestQtPrompter::fileDialogs() {
    QFETCH(FileDialogKind, kind);
    QFETCH(QString, suggested);
    QFETCH(QString, typed);
    const QString filter = "Windows PCM Waveform (*.WAV *.wav)";
    QString expected;
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
        QCOMPARE(dialog.acceptMode(),
                 kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        QCOMPARE(dialog.nameFilters(), QStringList{filter});
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        QCOMPARE(name->text(), suggested.isEmpty() ? QString() : QFileInfo(suggested).fileName());
        if (!suggested.isEmpty())
            QCOMPARE(dialog.directory(), QDir(dir_.path()));
        if (!typed.isEmpty())
            name->setText(typed);
        expected = dialog.directory().absoluteFilePath(typed.isEmpty() ? suggested : typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QString> chosen = prompter_.askFileName(
        nullptr, {kind, filter, suggested.isEmpty() ? QString() : dir_.filePath(suggested)});
    QVERIFY(!expected.isEmpty());
    QVERIFY(chosen);
    QCOMPARE(*chosen, expected);
}

void TestQtPrompter::fileDialogCancelled() {
    whenShown<QFileDialog>([](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    QCOMPARE(
        prompter_.askFileName(nullptr, {FileDialogKind::Open, "Any (*)", dir_.filePath("x.wav")}),
        std::nullopt);
}

QTEST_MAIN(TestQtPrompter)

#include "tst_qtprompter.moc"
