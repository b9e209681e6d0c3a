// TVtlSearchEdit: the button, F4, Enter, SearchKey and the focus.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/testing/gui_test_app.h"
#include "shared/ui/compVtlSearchEdit.h"

using rp::TVtlSearchEdit;
using rp::testing::GuiTestApp;
using rp::testing::ProcessEventsUntil;

TEST(SearchEdit, ButtonIsA21PixelDotsButtonAtTheRight) {
  GuiTestApp();
  TVtlSearchEdit edit;
  edit.resize(200, 24);
  edit.show();
  EXPECT_EQ(edit.Button()->text(), "...");
  EXPECT_EQ(edit.Button()->width(), 21);
  // The button's right edge is the box's last pixel column, and the right text margin equals the
  // button's width, so typed text never runs under it.
  EXPECT_EQ(edit.Button()->geometry().right(), edit.width() - 1);
  EXPECT_EQ(edit.Button()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(edit.textMargins().right(), 21);
}

TEST(SearchEdit, SearchKeyChangesOnlyWhenTheHandlerFindsSomething) {
  GuiTestApp();
  TVtlSearchEdit edit;
  struct Case {
    bool found;
    const char* key;
    const char* expectedKey;
  };
  // The cases run in order on one box. A found key replaces the old one, a miss keeps "first", and
  // a find with an empty key does clear it.
  const Case cases[] = {{true, "first", "first"}, {false, "ignored", "first"}, {true, "", ""}, {true, "k2", "k2"}};
  for (const Case& c : cases) {
    edit.OnSearchText = [&](TVtlSearchEdit* sender, bool& found, QString& key) {
      EXPECT_EQ(sender, &edit);
      EXPECT_FALSE(found);  // every search starts with nothing found and an empty key
      EXPECT_TRUE(key.isEmpty());
      found = c.found;
      key = c.key;
    };
    // Clicking the button runs the search through the same handler that F4 and DoSearchText use.
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    EXPECT_EQ(edit.SearchKey(), c.expectedKey) << c.key;
  }
  edit.OnSearchText = nullptr;  // no handler: nothing found
  edit.DoSearchText();
  EXPECT_EQ(edit.SearchKey(), "k2");
  EXPECT_TRUE(edit.text().isEmpty());  // the box never writes its own text
}

TEST(SearchEdit, F4SearchesAndEnterStaysInTheBox) {
  GuiTestApp();
  QDialog dialog;
  auto* edit = new TVtlSearchEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  // With a default OK button, a Return or Enter that reached the dialog would accept and close it.
  // The checks below show the box keeps both keys.
  ok->setDefault(true);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(edit);
  layout->addWidget(ok);
  bool accepted = false;
  QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
  int searches = 0;
  edit->OnSearchText = [&](TVtlSearchEdit*, bool& found, QString& key) {
    ++searches;
    found = true;
    key = "picked";
  };
  dialog.show();
  edit->setFocus();
  QTest::keyClicks(edit, "abc");
  QTest::keyClick(edit, Qt::Key_F4);
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(edit->SearchKey(), "picked");
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Enter);
  // The search only sets SearchKey; the typed text stays "abc".
  EXPECT_EQ(edit->text(), "abc");
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(SearchEdit, ReceivingTheFocusSelectsTheWholeText) {
  GuiTestApp();
  QWidget window;
  auto* first = new QLineEdit(&window);
  auto* edit = new TVtlSearchEdit(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(first);
  layout->addWidget(edit);
  edit->setText("some text");
  window.show();
  // Focus is only given to widgets of the active window, so the window is activated before the
  // focus is moved.
  QApplication::setActiveWindow(&window);
  first->setFocus();
  edit->setFocus(Qt::TabFocusReason);
  // Polls the event loop instead of checking at once, so a selection applied by a later event
  // still passes.
  ASSERT_TRUE(ProcessEventsUntil([&] { return edit->selectedText() == "some text"; }));
}
