#pragma once
// File-name masks: "*" any run of characters, "?" any one character, "[...]" a set or range of
// characters ("[!...]" its complement); letter case is ignored.
#include <stdexcept>
#include <string>
#include <vector>

namespace rp {

class EInvalidMask : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileMask {
 public:
  // Throws EInvalidMask for an unclosed or empty bracket set.
  explicit FileMask(const std::string& mask);
  bool Matches(const std::string& name) const;

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Set } kind;
    explicit Token(Kind k) : kind(k) {}
    unsigned char ch = 0;                                    // Literal, upper-cased
    bool negate = false;                                     // Set
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // Set, upper-cased
  };
  bool MatchOne(const Token& t, unsigned char c) const;
  std::vector<Token> tokens_;
};

}  // namespace rp
