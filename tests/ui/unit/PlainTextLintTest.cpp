// Untrusted text is plain text: every .qml of the app is read for texts that could carry data and
// would be read as markup (which fetches remote images outside every proxy, or crashes buttons).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/unit/QmlPlainTextLint.hpp"

namespace ruvo::test {
namespace {

// One row of the table below: a snippet of QML and the findings it must give. Line breaks inside a
// snippet matter, because a finding carries the line of the property's name, counted from 1.
struct LintCase {
  const char* name;
  const char* qml;
  // Compared as a whole vector, so a missing, extra or reordered finding fails the row; an empty
  // list means the snippet must pass.
  std::vector<QmlLintFinding> expected;
};

TEST(PlainTextLint, FindsDataThatCouldBeReadAsMarkup) {
  const LintCase cases[] = {
      {"label with data", "Label { text: contact.name }", {{1, "Label", "text"}}},
      {"label with data, plain", "Label { text: contact.name; textFormat: Text.PlainText }", {}},
      {"rich format is no cure",
       "Text { text: name; textFormat: Text.RichText }",
       {{1, "Text", "text"}}},
      {"fixed texts", "Item {\n Label { text: qsTr(\"Hi\") + \" …\" }\n Text { text: 'x' }\n}", {}},
      {"a choice of fixed texts",
       "Text {\n text: model.busy ? qsTr(\"Wait\")\n : qsTr(\"Go\")\n}",
       {}},
      {"a choice with data",
       "Text {\n text: model.busy ? qsTr(\"Wait\") : model.name\n}",
       {{2, "Text", "text"}}},
      {"translated with data", "Label { text: qsTr(\"Hi %1\").arg(name) }", {{1, "Label", "text"}}},
      {"an expression over lines",
       "Label {\n text: \"A \" +\n name\n textFormat: Text.PlainText\n}",
       {}},
      {"nested as a property value",
       "Item {\n contentItem: Label {\n  text: chat.title\n }\n}",
       {{3, "Label", "text"}}},
      {"qualified type", "QQC.Label { text: x }", {{1, "Label", "text"}}},
      {"inside a component",
       "Item {\n component Card: AbstractButton {\n  Label { text: card.title }\n }\n}",
       {{3, "Label", "text"}}},
      {"inside a list",
       "Item {\n states: [ State { }, Label { text: n } ]\n}",
       {{2, "Label", "text"}}},
      {"button with data", "Button { text: contact.name }", {{1, "Button", "text"}}},
      {"menu item with data", "MenuItem { text: group.name }", {{1, "MenuItem", "text"}}},
      {"tab and radio buttons",
       "Item {\n TabButton { text: a }\n RadioButton { text: b }\n}",
       {{2, "TabButton", "text"}, {3, "RadioButton", "text"}}},
      {"button with an app title", "Button { text: commands.sidebarTitle }", {}},
      {"button marked as app text", "Button {\n text: modelData // lint: app text\n}", {}},
      {"check box with data",
       "CheckBox { text: qsTr(\"Block \") + name }",
       {{1, "CheckBox", "text"}}},
      {"plain check box with data", "PlainCheckBox { text: name }", {}},
      {"tool tip with data", "Item { ToolTip.text: name }", {{1, "Item", "ToolTip.text"}}},
      {"dialog title with data", "Dialog { title: name }", {{1, "Dialog", "title"}}},
      {"plain dialog title with data", "PlainDialog { title: name }", {}},
      {"message dialog with data", "MessageDialog { text: error }", {{1, "MessageDialog", "text"}}},
      {"javascript is not an element",
       "Item {\n function f() { return { text: x } }\n onClicked: { let o = { text: y } }\n}",
       {}},
      {"comments and strings are not elements",
       "Item {\n // Label { text: x }\n /* Button { text: y } */\n property string s: \"Label { "
       "text: z }\"\n}",
       {}},
      {"property declarations hold objects",
       "Item {\n property Item tip: Label { text: n }\n required property string name\n}",
       {{2, "Label", "text"}}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows each row that differs, under
  // its name.
  for (const LintCase& c : cases) {
    EXPECT_EQ(lintQmlPlainText(c.qml), c.expected) << c.name;
  }
}

// Runs the same check over the real screens; a new .qml file is covered as soon as it lies under
// src, with no list to extend.
TEST(PlainTextLint, EveryScreenOfTheAppShowsDataAsPlainText) {
  namespace fs = std::filesystem;
  // RUVO_SOURCE_DIR must be defined by the build as the directory that holds src. If src doesn't
  // exist, the iterator below throws, which fails the test.
  const fs::path sources = fs::path(RUVO_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    if (entry.path().extension() != ".qml") continue;
    ++files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // The string passed in is a temporary, but the findings hold their own copies of the type and
    // property names, so the loop doesn't depend on it.
    for (const QmlLintFinding& finding : lintQmlPlainText(text.str())) {
      // A non-fatal failure: the loops go on and one run lists the findings of all the files.
      ADD_FAILURE() << fs::relative(entry.path(), sources).string() << ":" << finding.line << ": "
                    << finding.type << "." << finding.binding
                    << " may carry data: show it as plain text (textFormat: Text.PlainText, or "
                       "a Plain* component), or keep data out of it";
    }
  }
  // Without this count the test would pass with nothing read, for example after the screens moved
  // out of src.
  EXPECT_GT(files, 0) << "no QML found under " << sources;
}

}  // namespace
}  // namespace ruvo::test
