/*
 * Highlights the three editors one block (one line) at a time. Regex rules run in order, so a
 * later match overwrites an earlier one's format. Spans that may cross lines are laid on
 * afterwards, and the block state carries them to the next line: bit 1 marks an unclosed comment
 * and bit 2 (template only) an unclosed script block. The template highlighter runs base rules,
 * then field tags, then comments, and finally script blocks, which reset the formatting beneath
 * them and apply their own rules only inside.
 */
#include "pagesmith/ui/highlighters.h"

namespace rp {
namespace {

// Italic is always set, so passing false clears it; the weight is changed only when bold is asked
// for.
QTextCharFormat Format(const QColor& color, bool bold = false, bool italic = false) {
  QTextCharFormat f;
  f.setForeground(color);
  if (bold) f.setFontWeight(QFont::Bold);
  f.setFontItalic(italic);
  return f;
}

}  // namespace

void TRuleHighlighter::AddRule(const QString& pattern, const QTextCharFormat& format,
                               QRegularExpression::PatternOptions options) {
  rules_.push_back({QRegularExpression(pattern, options), format});
}

// Each rule matches against the substring from..to, so "^" and "$" anchor to that range's ends;
// match offsets are shifted back by from. Example: from=5 and a match at 2 in the substring
// formats position 7.
void TRuleHighlighter::ApplyRules(const QString& text, int from, int to, const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    auto it = r.pattern.globalMatch(text.mid(from, to - from));
    while (it.hasNext()) {
      auto m = it.next();
      setFormat(from + static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), r.format);
    }
  }
}

void TRuleHighlighter::Spans(const QString& text, const QString& open, const QString& close, const QTextCharFormat& format,
                             int bit) {
  // An unset block state is -1; treating it as 0 keeps -1's all-ones bits from looking like open
  // spans.
  int prev = previousBlockState() < 0 ? 0 : previousBlockState();
  int state = currentBlockState() < 0 ? 0 : currentBlockState();
  int start = (prev & bit) ? 0 : static_cast<int>(text.indexOf(open));
  // The bit is cleared and set again only if this line ends inside a span; bits kept by other
  // calls stay.
  state &= ~bit;
  while (start >= 0) {
    int end = static_cast<int>(text.indexOf(close, start + ((prev & bit) && start == 0 ? 0 : static_cast<int>(open.size()))));
    int len;
    if (end < 0) {
      state |= bit;
      len = static_cast<int>(text.size()) - start;
    } else {
      len = end - start + static_cast<int>(close.size());
    }
    setFormat(start, len, format);
    if (end < 0) break;
    // Only the first span can be a continuation; later ones must skip their own open marker.
    prev &= ~bit;
    start = static_cast<int>(text.indexOf(open, start + len));
  }
  setCurrentBlockState(state);
}

THtmlTemplateHighlighter::THtmlTemplateHighlighter(QTextDocument* document) : TRuleHighlighter(document) {
  AddRule(R"(</?[A-Za-z][A-Za-z0-9]*)", Format(QColor(0, 0, 160), true));
  AddRule(R"(/?>)", Format(QColor(0, 0, 160), true));
  AddRule(R"(\b[A-Za-z-]+(?==))", Format(QColor(128, 0, 128)));
  AddRule(R"("[^"]*")", Format(QColor(0, 110, 0)));
  AddRule(R"(&[A-Za-z#0-9]+;)", Format(QColor(160, 80, 0)));
  fieldTag_ = Format(QColor(170, 0, 0), true);
  comment_ = Format(QColor(120, 120, 120), false, true);
  scriptBackground_.setBackground(QColor(255, 250, 220));
  auto keyword = Format(QColor(0, 0, 200), true);
  keyword.setBackground(QColor(255, 250, 220));
  auto string = Format(QColor(0, 110, 0));
  string.setBackground(QColor(255, 250, 220));
  auto delimiter = Format(QColor(200, 0, 0), true);
  delimiter.setBackground(QColor(255, 250, 220));
  auto jsComment = Format(QColor(120, 120, 120), false, true);
  jsComment.setBackground(QColor(255, 250, 220));
  scriptRules_ = {
      {QRegularExpression(R"(\b(var|for|while|do|if|else|function|return|new|break|continue|switch|case|default|try|catch|finally|throw|typeof|instanceof|in|this|null|true|false|undefined)\b)"), keyword},
      {QRegularExpression(R"("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')"), string},
      {QRegularExpression(R"(//.*?(?=%>|$))"), jsComment},
      {QRegularExpression(R"(<%[=@]?|%>)"), delimiter},
  };
}

void THtmlTemplateHighlighter::highlightBlock(const QString& text) {
  // Starts from 0 because Spans reads currentBlockState and would otherwise keep bits from an
  // earlier pass over this line.
  setCurrentBlockState(0);
  ApplyRules(text, 0, static_cast<int>(text.size()), rules_);
  // Field tags come after the base rules so "<#Name>" loses the ordinary tag format.
  auto fields = QRegularExpression(R"(<#[A-Za-z_][^>]*>)").globalMatch(text);
  while (fields.hasNext()) {
    auto m = fields.next();
    setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), fieldTag_);
  }
  Spans(text, "<!--", "-->", comment_, 1);
  // Script blocks last, over everything else; they may span lines (state bit 2).
  int state = currentBlockState();
  int prev = previousBlockState() < 0 ? 0 : previousBlockState();
  // Same scheme as Spans, with "<%" and "%>" under bit 2.
  int start = (prev & 2) ? 0 : static_cast<int>(text.indexOf("<%"));
  state &= ~2;
  while (start >= 0) {
    int end = static_cast<int>(text.indexOf("%>", start + ((prev & 2) && start == 0 ? 0 : 2)));
    int stop = end < 0 ? static_cast<int>(text.size()) : end + 2;
    if (end < 0) state |= 2;
    // Each character keeps its existing format but loses its HTML colour, weight and italic and
    // gains the script background, so only the script rules below show inside.
    for (int i = start; i < stop; ++i) {
      QTextCharFormat f = format(i);
      f.setBackground(QColor(255, 250, 220));
      f.setForeground(QColor(0, 0, 0));
      f.setFontWeight(QFont::Normal);
      f.setFontItalic(false);
      setFormat(i, 1, f);
    }
    // Script rules run only over start..stop, so JavaScript keywords in plain HTML stay
    // unformatted.
    ApplyRules(text, start, stop, scriptRules_);
    if (end < 0) break;
    prev &= ~2;
    start = static_cast<int>(text.indexOf("<%", stop));
  }
  setCurrentBlockState(state);
}

TSqlHighlighter::TSqlHighlighter(QTextDocument* document) : TRuleHighlighter(document) {
  AddRule(R"(\b(select|from|where|and|or|not|order|group|by|having|as|join|left|inner|outer|on|limit|offset|desc|asc|distinct|union|all|case|when|then|else|end|in|is|null|like|between|count|sum|avg|min|max|with)\b)",
          Format(QColor(0, 0, 200), true), QRegularExpression::CaseInsensitiveOption);
  AddRule(R"(\b\d+(\.\d+)?\b)", Format(QColor(160, 80, 0)));
  AddRule(R"('(?:[^']|'')*')", Format(QColor(0, 110, 0)));
  AddRule(R"(\[[^\]]*\]|"(?:[^"]|"")*")", Format(QColor(128, 0, 128)));
  // A line comment runs to the end of the block; block comments come from Spans below.
  AddRule(R"(--.*$)", Format(QColor(120, 120, 120), false, true));
  comment_ = Format(QColor(120, 120, 120), false, true);
}

void TSqlHighlighter::highlightBlock(const QString& text) {
  setCurrentBlockState(0);
  ApplyRules(text, 0, static_cast<int>(text.size()), rules_);
  // Spans runs after the rules, so comment formatting wins over keywords and strings inside a
  // comment.
  Spans(text, "/*", "*/", comment_, 1);
}

TCssHighlighter::TCssHighlighter(QTextDocument* document) : TRuleHighlighter(document) {
  // A selector is text at the start of a line up to, but not including, "{".
  AddRule(R"(^[^{}\s][^{]*(?=\{))", Format(QColor(0, 0, 160), true));
  AddRule(R"(\b[a-z-]+(?=\s*:))", Format(QColor(128, 0, 128)));
  AddRule(R"(:\s*[^;]+)", Format(QColor(0, 110, 0)));
  comment_ = Format(QColor(120, 120, 120), false, true);
}

void TCssHighlighter::highlightBlock(const QString& text) {
  setCurrentBlockState(0);
  ApplyRules(text, 0, static_cast<int>(text.size()), rules_);
  Spans(text, "/*", "*/", comment_, 1);
}

}  // namespace rp
