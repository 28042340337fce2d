#pragma once

#include <string>
#include <vector>

namespace ruvo::test {

// One place in a QML file where text that may carry data could be read as markup.
struct QmlLintFinding {
  int line = 0;
  std::string type;     // the element, for example "Label"
  std::string binding;  // the property, for example "text"
  bool operator==(const QmlLintFinding&) const = default;
};

// Checks QML source against the plain-text rules of the screens: a Text or Label whose text is
// not a fixed text (literals, qsTr of literals, a choice between those) sets
// `textFormat: Text.PlainText`; the text of Button, MenuItem, TabButton, RadioButton and their
// kin is fixed or an app text (a view-model property named ...Title, or a line marked
// "// lint: app text"); CheckBox and ToolTip texts and Dialog titles are fixed (data goes
// through PlainCheckBox, PlainToolTip and PlainDialog); MessageDialog texts are fixed. Takes
// the source; returns the findings in order. A reader of the language's structure, not a full
// parser: objects, bindings, property declarations, functions and JavaScript blocks.
std::vector<QmlLintFinding> lintQmlPlainText(const std::string& source);

}  // namespace ruvo::test
