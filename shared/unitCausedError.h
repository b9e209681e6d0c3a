#pragma once
// An error whose text is the program's own and whose cause (the file and the parser's line, the
// address and the HTTP status, the system's error) travels beside it. Terminal modes print the
// cause on a line of its own after the text, so the text itself stays as users know it.
#include <exception>
#include <stdexcept>
#include <string>

namespace rp {

class ECaused : public std::runtime_error {
 public:
  ECaused(const std::string& text, std::string cause) : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The cause of an error, empty when it carries none.
inline std::string CauseOf(const std::exception& e) {
  const auto* caused = dynamic_cast<const ECaused*>(&e);
  return caused ? caused->Cause() : std::string();
}

// The error's text, then its cause on the next line when it has one.
inline std::string ErrorLines(const std::exception& e) {
  std::string cause = CauseOf(e);
  return cause.empty() ? std::string(e.what()) : std::string(e.what()) + "\n" + cause;
}

}  // namespace rp
