#pragma once
// Syntax highlighting of the three editors: the template (HTML, with JavaScript between "<%" and
// "%>" and field tags "<#...>"), SQL and CSS.
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

namespace rp {

// Applies a list of patterns in order; multi-line comments are tracked by block state.
class TRuleHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  struct Rule {
    QRegularExpression pattern;
    QTextCharFormat format;
  };
  void AddRule(const QString& pattern, const QTextCharFormat& format,
               QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);
  void ApplyRules(const QString& text, int from, int to, const std::vector<Rule>& rules);
  // Formats the spans between the two markers that may cross lines (state bit `bit`).
  void Spans(const QString& text, const QString& open, const QString& close, const QTextCharFormat& format, int bit);
  std::vector<Rule> rules_;
};

class THtmlTemplateHighlighter : public TRuleHighlighter {
 public:
  explicit THtmlTemplateHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  std::vector<Rule> scriptRules_;
  QTextCharFormat scriptBackground_, fieldTag_, comment_;
};

class TSqlHighlighter : public TRuleHighlighter {
 public:
  explicit TSqlHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QTextCharFormat comment_;
};

class TCssHighlighter : public TRuleHighlighter {
 public:
  explicit TCssHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QTextCharFormat comment_;
};

}  // namespace rp
