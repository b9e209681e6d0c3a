#pragma once
// The standard boxes of the suite's windows, with Windows-1252 texts: the input box, the message
// box, the error box and a Yes/No question. A text's "\r" line breaks become line breaks.
#include <string>

class QWidget;

namespace rp::platform {

// value holds the prefilled text and receives the answer; false when cancelled.
bool InputQueryBox(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value,
                   bool password = false);
// The application's title is the caption, as ShowMessage does.
void MessageBox(QWidget* parent, const std::string& text);
void ErrorBox(QWidget* parent, const std::string& text, const std::string& caption = {});
bool YesNoBox(QWidget* parent, const std::string& caption, const std::string& text);

}  // namespace rp::platform
