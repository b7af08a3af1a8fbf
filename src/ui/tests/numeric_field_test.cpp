// The numeric fields: which keys they take, paste and cut, and the up and down steps.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "merovane/ui/application.h"
#include "merovane/ui/numeric_field.h"

using merovane::ui::NumericField;

// Holds one window, made once, with the field and a button to move the focus to; init puts the
// field back to "10" with the cursor at its end before each test, and each test compares the
// field's text and the number of beeps.
class NumericFieldTest : public QObject {
  Q_OBJECT

 private:
  // The three kinds of text a Ctrl+letter event may carry, one per row of shortcutsWork.
  enum Typed { kControlCharacter, kNothing, kLetter };
  QWidget window_;
  NumericField* field_ = nullptr;
  QPushButton* elsewhere_ = nullptr;
  // Counted by the callback that initTestCase gives the field and zeroed by init, so each test
  // sees only its own refusals.
  int beeps_ = 0;

 private slots:
  void initTestCase() {
    auto* layout = new QVBoxLayout(&window_);
    field_ = new NumericField(&window_);
    elsewhere_ = new QPushButton(QStringLiteral("elsewhere"), &window_);
    layout->addWidget(field_);
    layout->addWidget(elsewhere_);
    // Refused input increments this counter instead of sounding, so the tests can count refusals.
    field_->SetBeep([this] { ++beeps_; });
    window_.show();
    // The window must be active for the key clicks to reach the focused field; the wait fails the
    // whole run if it never becomes active.
    QApplication::setActiveWindow(&window_);
    QVERIFY(QTest::qWaitForWindowActive(&window_));
  }

  void init() {
    field_->setText(QStringLiteral("10"));
    field_->setFocus();
    // Puts the cursor after "10" with nothing selected, so typed text is appended: typing "05"
    // gives "1005".
    field_->end(false);
    beeps_ = 0;
  }

  void typedKeys_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("beeps");
    // The separator is taken from the current locale, so this row holds whatever the locale is.
    const QString separator = QLocale().decimalPoint();
    QTest::newRow("digits") << "05"
                            << "1005" << 0;
    QTest::newRow("signs") << "+-"
                           << "10+-" << 0;
    QTest::newRow("decimal separator") << separator << "10" + separator << 0;
    QTest::newRow("letter") << "a"
                            << "10" << 1;
    // Only the x is refused and beeps once; the digits on either side still go in, giving "10" +
    // "1" + "2".
    QTest::newRow("letters between digits") << "1x2"
                                            << "1012" << 1;
    QTest::newRow("blank") << " "
                           << "10" << 1;
    // Each of the three characters is refused on its own, so three beeps.
    QTest::newRow("other punctuation") << "$e/"
                                       << "10" << 3;
  }
  void typedKeys() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, beeps);
    QTest::keyClicks(field_, typed);
    QCOMPARE(field_->text(), expected);
    QCOMPARE(beeps_, beeps);
  }

  void enterIsRefusedWithABeep_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
  }
  void enterIsRefusedWithABeep() {
    QFETCH(int, key);
    QTest::keyClick(field_, Qt::Key(key));
    QCOMPARE(field_->text(), QStringLiteral("10"));
    QCOMPARE(beeps_, 1);
  }

  // Backspace removes the 0 before the cursor; Home then Delete removes the 1, leaving the field
  // empty with no beep.
  void editingKeysWork() {
    QTest::keyClick(field_, Qt::Key_Backspace);
    QCOMPARE(field_->text(), QStringLiteral("1"));
    QTest::keyClick(field_, Qt::Key_Home);
    QTest::keyClick(field_, Qt::Key_Delete);
    QCOMPARE(field_->text(), QString());
    QCOMPARE(beeps_, 0);
  }

  // Ctrl+letter types a control character on X11 and Windows, nothing on some platforms,
  // and the letter itself in Qt Test's own events; the shortcuts work in every case.
  void shortcutsWork_data() {
    QTest::addColumn<int>("typed");
    QTest::newRow("control character") << int(kControlCharacter);
    QTest::newRow("nothing") << int(kNothing);
    QTest::newRow("the letter") << int(kLetter);
  }
  void shortcutsWork() {
    QFETCH(int, typed);
    const auto shortcut = [&](Qt::Key key) {
      // The letter and the control character both come from the key's offset from A: for Key_C the
      // offset is 2, so the letter is 'c' and the control character is 3.
      const char letter = char('a' + (key - Qt::Key_A));
      const QString text = typed == kControlCharacter ? QString(QChar(key - Qt::Key_A + 1))
                           : typed == kLetter         ? QString(QLatin1Char(letter))
                                                      : QString();
      QTest::sendKeyEvent(QTest::Click, field_, key, text, Qt::ControlModifier);
    };
    // Select all, then copy, puts the whole "10" on the clipboard.
    shortcut(Qt::Key_A);
    shortcut(Qt::Key_C);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10"));
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    shortcut(Qt::Key_A);
    // Paste is not filtered like typing: "abc" replaces the selection without a beep, and undo
    // brings "10" back.
    shortcut(Qt::Key_V);
    QCOMPARE(field_->text(), QStringLiteral("abc"));
    shortcut(Qt::Key_Z);
    QCOMPARE(field_->text(), QStringLiteral("10"));
    // Pasting "abc" again, then selecting all and cutting, empties the field and puts "abc" back
    // on the clipboard.
    shortcut(Qt::Key_V);
    shortcut(Qt::Key_A);
    shortcut(Qt::Key_X);
    QCOMPARE(field_->text(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("abc"));
    QCOMPARE(beeps_, 0);
  }

  // What a key types is judged whatever modifier is held with it.
  void keysWithModifiers_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("beeps");
    // Ctrl+Alt is the modifier set that the Windows row uses for AltGr.
    const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    QTest::newRow("Alt+a") << int(Qt::Key_A) << int(Qt::AltModifier) << "a"
                           << "10" << 1;
    QTest::newRow("AltGr+Q on Windows") << int(Qt::Key_Q) << ctrlAlt << "@"
                                        << "10" << 1;
    QTest::newRow("AltGr+Q on X11") << int(Qt::Key_At) << int(Qt::GroupSwitchModifier) << "@"
                                    << "10" << 1;
    QTest::newRow("AltGr+E") << int(Qt::Key_E) << ctrlAlt << "€"
                             << "10" << 1;
    QTest::newRow("Meta+x") << int(Qt::Key_X) << int(Qt::MetaModifier) << "x"
                            << "10" << 1;
    QTest::newRow("Ctrl+Shift+a") << int(Qt::Key_A) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                  << "A"
                                  << "10" << 1;
    // A digit or a sign still goes in when a modifier is held with it.
    QTest::newRow("Alt+1") << int(Qt::Key_1) << int(Qt::AltModifier) << "1"
                           << "101" << 0;
    QTest::newRow("AltGr+minus") << int(Qt::Key_Minus) << ctrlAlt << "-"
                                 << "10-" << 0;
    // A modifier key pressed alone carries no text, so nothing is typed and there is no beep.
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << int(Qt::AltModifier) << ""
                               << "10" << 0;
  }
  void keysWithModifiers() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, beeps);
    // The text is passed explicitly, so the event carries the character given in the row whatever
    // the key and modifiers are.
    QTest::sendKeyEvent(QTest::Click, field_, Qt::Key(key), typed,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(field_->text(), expected);
    QCOMPARE(beeps_, beeps);
  }

  // Up pressed on a field holding the non-numeric "twelve" leaves it at "1".
  void upArrowOnPastedTextGivesOne() {
    QApplication::clipboard()->setText(QStringLiteral("twelve"));
    QTest::keyClick(field_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field_, Qt::Key_Up);
    QCOMPARE(field_->text(), QStringLiteral("1"));
  }

  void arrowKeysStep() {
    // Steps of one cross zero: -1 up gives 0, then down twice gives -2.
    field_->setText(QStringLiteral("-1"));
    QTest::keyClick(field_, Qt::Key_Up);
    QCOMPARE(field_->text(), QStringLiteral("0"));
    QTest::keyClick(field_, Qt::Key_Down);
    QTest::keyClick(field_, Qt::Key_Down);
    QCOMPARE(field_->text(), QStringLiteral("-2"));
    QCOMPARE(beeps_, 0);
  }

  void buttonsStepOncePerClick() {
    QTest::mouseClick(field_->upButton(), Qt::LeftButton);
    QCOMPARE(field_->text(), QStringLiteral("11"));
    QTest::mouseClick(field_->downButton(), Qt::LeftButton);
    QTest::mouseClick(field_->downButton(), Qt::LeftButton);
    QCOMPARE(field_->text(), QStringLiteral("9"));
    QVERIFY(field_->hasFocus());  // the buttons never take the focus away
  }

  void heldButtonRepeatsAfterAPause() {
    QElapsedTimer held;
    // Each step's time is taken as it happens: polling for it would see it late by up to a
    // polling period, and more on a busy machine, which shortens the gap after it.
    QHash<QString, qint64> steppedAt;
    // The connection is kept so that it can be cut before the lambda's references to held and
    // steppedAt go out of scope.
    const QMetaObject::Connection stepped =
        connect(field_, &QLineEdit::textChanged,
                [&](const QString& text) { steppedAt[text] = held.elapsed(); });
    // The timer starts just after the press, and the press steps at once, so firstRepeat is
    // measured from the first step.
    QTest::mousePress(field_->upButton(), Qt::LeftButton);
    held.start();
    QCOMPARE(field_->text(), QStringLiteral("11"));  // the press itself steps
    // Reaching "12" marks the first repeat and reaching "14" marks two more; each wait allows up
    // to three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(field_->text(), QStringLiteral("12"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(field_->text(), QStringLiteral("14"), 3000);
    QTest::mouseRelease(field_->upButton(), Qt::LeftButton);
    disconnect(stepped);
    const qint64 firstRepeat = steppedAt.value(QStringLiteral("12"));
    const qint64 twoMore = steppedAt.value(QStringLiteral("14")) - firstRepeat;
    // Timers never fire early by more than a few percent, so these bounds are safe.
    QVERIFY2(firstRepeat >= 350, qPrintable(QString::number(firstRepeat)));
    // Two steps taking at least 170 ms means roughly 85 ms or more per step; the upper bound keeps
    // the repeats clearly faster than the first pause plus a margin.
    QVERIFY2(twoMore >= 170 && twoMore < firstRepeat + 400, qPrintable(QString::number(twoMore)));
    // After the release, 300 ms passes with no further step.
    const QString released = field_->text();
    QTest::qWait(300);
    QCOMPARE(field_->text(), released);
  }

  void leavingTheFieldChangesNothing() {
    // Leading blanks, zeros and letters are all left as they are when the focus moves away.
    field_->setText(QStringLiteral(" 0012abc"));
    elsewhere_->setFocus();
    // The focus change is waited for rather than assumed to have happened already.
    QTRY_VERIFY(elsewhere_->hasFocus());
    QCOMPARE(field_->text(), QStringLiteral(" 0012abc"));
  }
};

int main(int argc, char** argv) {
  // The application object is made first because the test's widgets need one; qExec then calls
  // initTestCase once and init before each test.
  merovane::ui::TApplication application(argc, argv);
  NumericFieldTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "numeric_field_test.moc"
