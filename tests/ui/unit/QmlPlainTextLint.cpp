/*
 * Cuts QML source into tokens and walks them once to find properties whose text might be data.
 * tokenize also collects the lines that carry the app-text marker, and Reader takes both results.
 * Its methods share one cursor that moves forward, and readObject, readValue, readList and
 * readPropertyDeclaration work together to follow nested objects. The bindings of an object are
 * gathered as token lists and judged by check once the object has ended. The judging helpers look
 * at the shape of the tokens and evaluate nothing, so an expression they don't recognise counts as
 * data.
 */
#include "ui/unit/QmlPlainTextLint.hpp"

#include <cctype>
#include <map>
#include <set>
#include <string_view>

namespace ruvo::test {

namespace {

// A string token keeps its quotes in text, so a literal can't be mistaken for an identifier of the
// same spelling. line is where the token starts.
struct Token {
  enum class Kind { identifier, string, number, punctuation, newline, end };
  Kind kind = Kind::end;
  std::string text;
  int line = 0;
};

constexpr std::string_view appTextMarker = "lint: app text";

bool identifierStart(char c) {
  // The cast matters: isalpha is undefined for negative values, which the bytes of non-ASCII
  // characters can be where char is signed.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
bool identifierPart(char c) {
  return identifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Splits QML into tokens, keeping line ends (they end bindings) and noting the lines that carry
// the app-text marker in a comment.
std::vector<Token> tokenize(const std::string& source, std::set<int>& markedLines) {
  std::vector<Token> tokens;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = source.size();
  // Stamps the current line, so it has to be called before line moves on; a newline token thus
  // belongs to the line it ends.
  auto push = [&](Token::Kind kind, std::string text) {
    tokens.push_back({kind, std::move(text), line});
  };
  while (i < n) {
    const char c = source[i];
    if (c == '\n') {
      push(Token::Kind::newline, "\n");
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < n && source[i + 1] == '/') {
      // Stops in front of the line end, so the next round still emits the newline token that ends
      // a binding such as `text: modelData // lint: app text`.
      const std::size_t end = source.find('\n', i);
      const std::string comment = source.substr(i, end == std::string::npos ? n - i : end - i);
      if (comment.find(appTextMarker) != std::string::npos) markedLines.insert(line);
      i = end == std::string::npos ? n : end;
    } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
      const std::size_t end = source.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      bool spansLines = false;
      for (std::size_t k = i; k < stop; ++k) {
        if (source[k] == '\n') {
          ++line;
          spansLines = true;
        }
      }
      // A block comment that spans lines ends a line just as a line break does in JavaScript; one
      // newline token stands for however many it covers.
      if (spansLines) tokens.push_back({Token::Kind::newline, "\n", line});
      i = stop;
    } else if (c == '"' || c == '\'' || c == '`') {
      std::size_t k = i + 1;
      const int startLine = line;
      while (k < n && source[k] != c) {
        // Steps over the escaped character, so the quote in "a\"b" doesn't end the string.
        if (source[k] == '\\') ++k;
        if (k < n && source[k] == '\n') ++line;
        ++k;
      }
      // line may have moved on inside the string, so the saved start is used. For an unterminated
      // string k reaches the end of the source, and substr cuts the length to what is there.
      tokens.push_back({Token::Kind::string, source.substr(i, k + 1 - i), startLine});
      i = k + 1;
    } else if (identifierStart(c)) {
      std::size_t k = i;
      while (k < n && identifierPart(source[k])) ++k;
      push(Token::Kind::identifier, source.substr(i, k - i));
      i = k;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t k = i;
      while (k < n && (std::isalnum(static_cast<unsigned char>(source[k])) || source[k] == '.'))
        ++k;
      push(Token::Kind::number, source.substr(i, k - i));
      i = k;
    } else if (c == '?' && i + 1 < n && (source[i + 1] == '.' || source[i + 1] == '?')) {
      // Optional chaining and null coalescing are not the conditional operator.
      push(Token::Kind::punctuation, source.substr(i, 2));
      i += 2;
    } else {
      // Operators of two characters, such as &&, become two tokens. Later tests therefore look at
      // a single character.
      push(Token::Kind::punctuation, std::string(1, c));
      ++i;
    }
  }
  // Closes the list even for empty source. Reader::peek falls back on this last token, so it must
  // stay there.
  tokens.push_back({Token::Kind::end, "", line});
  return tokens;
}

bool isPunct(const Token& token, std::string_view text) {
  return token.kind == Token::Kind::punctuation && token.text == text;
}
bool isOpening(const Token& token) {
  return isPunct(token, "(") || isPunct(token, "[") || isPunct(token, "{");
}
bool isClosing(const Token& token) {
  return isPunct(token, ")") || isPunct(token, "]") || isPunct(token, "}");
}

using Tokens = std::vector<Token>;

// Takes an expression; returns it without parentheses around the whole of it.
Tokens unwrap(Tokens expression) {
  while (expression.size() >= 2 && isPunct(expression.front(), "(") &&
         isPunct(expression.back(), ")")) {
    int depth = 0;
    bool wholeIsWrapped = true;
    for (std::size_t k = 0; k < expression.size(); ++k) {
      if (isOpening(expression[k])) ++depth;
      if (isClosing(expression[k])) --depth;
      // Depth back at 0 before the last token means the first bracket closed early: in `(a) + (b)`
      // that happens at the third of seven tokens, so nothing is stripped. `((a))` loses one pair
      // per round.
      if (depth == 0 && k + 1 < expression.size()) {
        wholeIsWrapped = false;
        break;
      }
    }
    if (!wholeIsWrapped) break;
    expression = Tokens(expression.begin() + 1, expression.end() - 1);
  }
  return expression;
}

// Splits `cond ? a : b` at its top level; false when the expression is not a conditional.
bool splitConditional(const Tokens& expression, Tokens& whenTrue, Tokens& whenFalse) {
  int depth = 0;
  // The size of the expression stands for "no question mark seen yet".
  std::size_t question = expression.size();
  int nested = 0;
  for (std::size_t k = 0; k < expression.size(); ++k) {
    const Token& token = expression[k];
    if (isOpening(token)) ++depth;
    if (isClosing(token)) --depth;
    if (depth != 0) continue;
    if (isPunct(token, "?")) {
      if (question == expression.size()) {
        question = k;
      } else {
        // Counts inner conditionals, so each takes its own colon. In `a ? b ? c : d : e` the
        // second `?` raises this to 1, the first `:` lowers it to 0, and the second `:` splits the
        // whole into `b ? c : d` and `e`.
        ++nested;
      }
    } else if (isPunct(token, ":") && question != expression.size()) {
      if (nested > 0) {
        --nested;
        continue;
      }
      whenTrue = Tokens(expression.begin() + static_cast<long>(question) + 1,
                        expression.begin() + static_cast<long>(k));
      whenFalse = Tokens(expression.begin() + static_cast<long>(k) + 1, expression.end());
      return true;
    }
  }
  return false;
}

const std::set<std::string> translators = {"qsTr", "qsTrId", "qsTranslate", "QT_TR_NOOP",
                                           "QT_TRANSLATE_NOOP"};

// A fixed text: literals joined by "+", a translation of literals, or a choice between fixed
// texts.
bool isFixed(const Tokens& raw) {
  const Tokens expression = unwrap(raw);
  if (expression.empty()) return false;
  Tokens whenTrue;
  Tokens whenFalse;
  // The condition isn't examined, since it is not shown; both branches have to be fixed. Further
  // conditionals in a branch are split by the recursion.
  if (splitConditional(expression, whenTrue, whenFalse)) {
    return isFixed(whenTrue) && isFixed(whenFalse);
  }
  std::size_t k = 0;
  // Operands and "+" must alternate. In `qsTr("Hi %1").arg(name)` a "." follows the call where a
  // "+" is due, so the text counts as data.
  bool expectOperand = true;
  while (k < expression.size()) {
    const Token& token = expression[k];
    if (!expectOperand) {
      if (!isPunct(token, "+")) return false;
      expectOperand = true;
      ++k;
      continue;
    }
    if (token.kind == Token::Kind::string || token.kind == Token::Kind::number) {
      ++k;
    } else if (token.kind == Token::Kind::identifier && translators.count(token.text) != 0 &&
               k + 1 < expression.size() && isPunct(expression[k + 1], "(")) {
      k += 2;
      // Arguments may be literals and commas and nothing else. An opening bracket is refused too,
      // so the first ")" found is the one that ends the call.
      while (k < expression.size() && !isPunct(expression[k], ")")) {
        const Token& argument = expression[k];
        if (argument.kind != Token::Kind::string && argument.kind != Token::Kind::number &&
            !isPunct(argument, ",")) {
          return false;
        }
        ++k;
      }
      if (k == expression.size()) return false;
      ++k;
    } else {
      return false;
    }
    expectOperand = false;
  }
  // False after a trailing "+", where an operand is still due.
  return !expectOperand;
}

// A text the app itself makes: fixed, or a view-model property named ...Title, or a choice
// between such.
bool isAppText(const Tokens& raw) {
  const Tokens expression = unwrap(raw);
  if (isFixed(expression)) return true;
  Tokens whenTrue;
  Tokens whenFalse;
  // Reached when the branches aren't both fixed, so a choice may mix kinds: `busy ? qsTr("Wait") :
  // commands.sidebarTitle` passes.
  if (splitConditional(expression, whenTrue, whenFalse)) {
    return isAppText(whenTrue) && isAppText(whenFalse);
  }
  // A dotted path: a.b.cTitle
  for (std::size_t k = 0; k < expression.size(); ++k) {
    // Even positions must be names and odd ones dots, so a call, an index or a "+" ends the match.
    const bool identifier = k % 2 == 0;
    if (identifier && expression[k].kind != Token::Kind::identifier) return false;
    if (!identifier && !isPunct(expression[k], ".")) return false;
  }
  const std::string& last = expression.back().text;
  // An odd count rules out a trailing dot. The name needs something before "Title", and case
  // counts: sidebarTitle passes, while chat.title is data.
  return expression.size() % 2 == 1 && last.size() > 5 &&
         last.compare(last.size() - 5, 5, "Title") == 0;
}

// value holds no newline tokens. marked tells whether the marker stands on the line of the
// property's name; a marker on a continuation line has no effect.
struct Binding {
  std::string name;
  Tokens value;
  int line = 0;
  bool marked = false;
};

// For these types a plain textFormat lifts the rule; for the button types below check doesn't look
// at textFormat.
const std::set<std::string> textTypes = {"Text", "Label"};
const std::set<std::string> buttonTypes = {
    "Button",         "MenuItem",      "TabButton",     "RadioButton",   "RoundButton",
    "ToolButton",     "DelayButton",   "ItemDelegate",  "SwipeDelegate", "Switch",
    "SwitchDelegate", "CheckDelegate", "RadioDelegate", "MenuBarItem",   "Action"};
// Elements whose listed properties read markup and must hold fixed texts only.
const std::map<std::string, std::set<std::string>> fixedOnly = {
    {"CheckBox", {"text"}},
    {"ToolTip", {"text"}},
    {"Dialog", {"title"}},
    {"Menu", {"title"}},
    {"MessageDialog", {"title", "text", "informativeText", "detailedText"}},
};

class Reader {
 public:
  Reader(std::vector<Token> tokens, std::set<int> markedLines)
      : tokens_(std::move(tokens)), marked_(std::move(markedLines)) {}

  // Looks for outermost objects and steps over what stands around them, such as import lines.
  std::vector<QmlLintFinding> read() {
    while (peek().kind != Token::Kind::end) {
      std::string type;
      if (atObjectStart(type)) {
        readObject(type);
      } else {
        ++i_;
      }
    }
    return findings_;
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    // Looking past the end gives the end token, so loops that stop at Kind::end can't run off the
    // list, even if the cursor has been moved beyond it.
    return tokens_[std::min(i_ + ahead, tokens_.size() - 1)];
  }

  // At `Type {` or `Qualifier.Type {` with an upper-case type name.
  bool atObjectStart(std::string& type) const {
    // Looks ahead without moving the cursor and sets type just on success. `QQC.Label {` gives
    // "Label"; `return {` fails for its lower-case first letter.
    std::size_t k = 0;
    if (peek(k).kind != Token::Kind::identifier) return false;
    std::string last = peek(k).text;
    while (isPunct(peek(k + 1), ".") && peek(k + 2).kind == Token::Kind::identifier) {
      k += 2;
      last = peek(k).text;
    }
    if (!isPunct(peek(k + 1), "{") || !std::isupper(static_cast<unsigned char>(last[0]))) {
      return false;
    }
    type = last;
    return true;
  }

  void skipBalanced() {
    int depth = 0;
    // Takes at least one token unless at the end, so a caller's loop moves on. The three kinds of
    // bracket share one depth count.
    do {
      const Token& token = peek();
      if (token.kind == Token::Kind::end) return;
      if (isOpening(token)) ++depth;
      if (isClosing(token)) --depth;
      ++i_;
    } while (depth > 0);
  }

  void skipToLineEnd() {
    // Leaves the token it stops at, so that a "}" on the same line still closes the object around
    // it.
    while (peek().kind != Token::Kind::newline && peek().kind != Token::Kind::end &&
           !isPunct(peek(), ";") && !isPunct(peek(), "}")) {
      if (isOpening(peek())) {
        skipBalanced();
      } else {
        ++i_;
      }
    }
  }

  // Reads a binding's value: an object, a JavaScript block, a list, or an expression up to the
  // end of its line (an expression continues past a line end after an operator or inside
  // brackets). Returns the expression's tokens; none for the other kinds.
  Tokens readValue() {
    std::string type;
    if (atObjectStart(type)) {
      // The nested object is checked by its own rules here; the empty result keeps the parent from
      // storing a binding for it.
      readObject(type);
      return {};
    }
    if (isPunct(peek(), "{")) {
      skipBalanced();
      return {};
    }
    if (isPunct(peek(), "[")) {
      readList();
      return {};
    }
    Tokens expression;
    int depth = 0;
    while (true) {
      const Token& token = peek();
      if (token.kind == Token::Kind::end) break;
      // The "}" is left for readObject: in `Label { text: contact.name }` it ends the object as
      // well as the value. Inside brackets neither mark ends anything.
      if (depth == 0 && (isPunct(token, ";") || isPunct(token, "}"))) break;
      if (depth == 0 && token.kind == Token::Kind::newline) {
        // Joins `"A " +` with the line after it.
        const bool endsInOperator =
            !expression.empty() && expression.back().kind == Token::Kind::punctuation &&
            std::string_view("+-*/?:&|,.=<>!").find(expression.back().text[0]) !=
                std::string_view::npos;
        // Looks past blank lines and comment lines to the next real token. This joins `text: busy
        // ? qsTr("Wait")` with a following line that starts with ":".
        std::size_t next = 1;
        while (peek(next).kind == Token::Kind::newline) ++next;
        const bool nextLineOperates =
            peek(next).kind == Token::Kind::punctuation &&
            std::string_view("+-*/?:&|.").find(peek(next).text[0]) != std::string_view::npos;
        if (!endsInOperator && !nextLineOperates) break;
      }
      if (isOpening(token)) ++depth;
      if (isClosing(token)) --depth;
      // Line ends are dropped, so the judging helpers see one flat expression.
      if (token.kind != Token::Kind::newline) expression.push_back(token);
      ++i_;
    }
    return expression;
  }

  void readList() {
    ++i_;  // [
    while (peek().kind != Token::Kind::end && !isPunct(peek(), "]")) {
      std::string type;
      if (atObjectStart(type)) {
        readObject(type);
      } else if (isOpening(peek())) {
        // Skips inner brackets as a whole, so the "]" of a nested list doesn't end this one.
        skipBalanced();
      } else {
        ++i_;
      }
    }
    ++i_;  // ]
  }

  std::string readPath() {
    std::string path = peek().text;
    ++i_;
    while (isPunct(peek(), ".") && peek(1).kind == Token::Kind::identifier) {
      path += "." + peek(1).text;
      i_ += 2;
    }
    return path;
  }

  // Call it just after atObjectStart has returned true: the search for "{" has no test for the end
  // of the tokens. The cursor ends up behind the closing brace.
  void readObject(const std::string& type) {
    while (!isPunct(peek(), "{")) ++i_;
    ++i_;
    std::vector<Binding> bindings;
    while (true) {
      const Token& token = peek();
      if (token.kind == Token::Kind::end) break;
      if (isPunct(token, "}")) {
        ++i_;
        break;
      }
      if (token.kind != Token::Kind::identifier) {
        if (isOpening(token)) {
          skipBalanced();
        } else {
          ++i_;
        }
        continue;
      }
      // This reference and token point into tokens_, which doesn't change while reading, so they
      // stay valid when the cursor moves.
      const std::string& word = token.text;
      if (word == "readonly" || word == "required" || word == "default" || word == "property") {
        readPropertyDeclaration();
        continue;
      }
      if (word == "signal") {
        skipToLineEnd();
        continue;
      }
      if (word == "function" || word == "enum") {
        while (!isPunct(peek(), "{") && peek().kind != Token::Kind::end) ++i_;
        skipBalanced();
        continue;
      }
      // The colon must follow a name, as in `component Card: AbstractButton {`; the three tokens
      // are passed and the object is read as a value.
      if (word == "component" && peek(1).kind == Token::Kind::identifier && isPunct(peek(2), ":")) {
        i_ += 3;
        readValue();
        continue;
      }
      std::string child;
      if (atObjectStart(child)) {
        readObject(child);
        continue;
      }
      const int bindingLine = token.line;
      const std::string name = readPath();
      // No colon means no binding. For a group such as `font { ... }` the name is passed here and
      // the next round skips the braces.
      if (!isPunct(peek(), ":")) continue;
      ++i_;
      Tokens value = readValue();
      if (!value.empty()) {
        bindings.push_back({name, std::move(value), bindingLine, marked_.count(bindingLine) != 0});
      }
    }
    // Runs after the whole object has been read, so textFormat may stand before or after text.
    // Findings of nested objects therefore come before those of their parent.
    check(type, bindings);
  }

  void readPropertyDeclaration() {
    while (peek().kind == Token::Kind::identifier && peek().text != "property") ++i_;
    ++i_;  // property
    // The type (possibly list<Type>), then the name.
    while (peek().kind != Token::Kind::end && peek().kind != Token::Kind::newline &&
           !isPunct(peek(), ":") && !isPunct(peek(), ";") && !isPunct(peek(), "}")) {
      ++i_;
    }
    if (isPunct(peek(), ":")) {
      ++i_;
      // The expression is dropped, because a declaration shows nothing itself; the call is made
      // for objects in the value, as in `property Item tip: Label { text: n }`.
      readValue();
    }
  }

  void check(const std::string& type, const std::vector<Binding>& bindings) {
    // Gives the first binding of that name, or null if the object doesn't set it; an absent
    // property is no finding.
    auto find = [&bindings](const std::string& name) -> const Binding* {
      for (const Binding& binding : bindings) {
        if (binding.name == name) return &binding;
      }
      return nullptr;
    };
    auto report = [&](const Binding& binding) {
      findings_.push_back({binding.line, type, binding.name});
    };
    if (textTypes.count(type) != 0) {
      const Binding* text = find("text");
      const Binding* format = find("textFormat");
      bool plain = false;
      if (format) {
        // Text.PlainText arrives as three tokens, so the last of them is looked for by name.
        for (const Token& token : format->value) plain = plain || token.text == "PlainText";
      }
      if (text && !isFixed(text->value) && !plain) report(*text);
    }
    if (buttonTypes.count(type) != 0) {
      if (const Binding* text = find("text"); text && !text->marked && !isAppText(text->value)) {
        report(*text);
      }
    }
    if (auto rule = fixedOnly.find(type); rule != fixedOnly.end()) {
      // A set runs in alphabetical order, so for a MessageDialog a finding on text comes before
      // one on title, whichever stands first in the source.
      for (const std::string& name : rule->second) {
        const Binding* binding = find(name);
        if (!binding || isFixed(binding->value)) continue;
        if (type == "Menu" && isAppText(binding->value)) continue;
        report(*binding);
      }
    }
    // Applies to elements of any type, since a tool tip can be attached to any of them, and comes
    // on top of a finding for the element's own text.
    if (const Binding* tip = find("ToolTip.text"); tip && !isFixed(tip->value)) report(*tip);
  }

  std::vector<Token> tokens_;
  std::set<int> marked_;
  std::size_t i_ = 0;
  std::vector<QmlLintFinding> findings_;
};

}  // namespace

std::vector<QmlLintFinding> lintQmlPlainText(const std::string& source) {
  std::set<int> markedLines;
  std::vector<Token> tokens = tokenize(source, markedLines);
  // The reader lives for this one call; the findings are returned by value and don't refer to the
  // source or the tokens.
  return Reader(std::move(tokens), std::move(markedLines)).read();
}

}  // namespace ruvo::test
