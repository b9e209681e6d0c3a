/*
 * Compiles a file-name mask once into tokens and matches names against them with one-level
 * backtracking. The constructor turns each mask character into a literal, any-one, any-run or
 * bracket-set token and upper-cases letters; MatchOne upper-cases each name character before
 * comparing, so matching ignores case. Matches walks the name and the tokens together and, on a
 * mismatch, retries from the last any-run token with that token taking one more character.
 */
#include "packlister/file_mask.h"

#include <cctype>

namespace rp {
namespace {

// Goes through unsigned char so toupper never gets a negative char value.
unsigned char Up(unsigned char c) { return static_cast<unsigned char>(std::toupper(c)); }

}  // namespace

FileMask::FileMask(const std::string& mask) {
  auto invalid = [&](size_t pos) {
    return EInvalidMask("'" + mask + "' is an invalid mask at (" + std::to_string(pos + 1) + ")");
  };
  for (size_t i = 0; i < mask.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(mask[i]);
    if (c == '*') {
      // A run of stars collapses into one token, so ** matches like *.
      if (tokens_.empty() || tokens_.back().kind != Token::AnyRun) tokens_.emplace_back(Token::AnyRun);
    } else if (c == '?') {
      tokens_.emplace_back(Token::AnyOne);
    } else if (c == '[') {
      Token t(Token::Set);
      size_t j = i + 1;
      if (j < mask.size() && mask[j] == '!') {
        t.negate = true;
        ++j;
      }
      for (; j < mask.size() && mask[j] != ']'; ++j) {
        unsigned char lo = Up(static_cast<unsigned char>(mask[j]));
        unsigned char hi = lo;
        // A '-' makes a range only between two characters: in [a-] it is a literal, and [z-a] is
        // swapped to [a-z] below.
        if (j + 2 < mask.size() && mask[j + 1] == '-' && mask[j + 2] != ']') {
          hi = Up(static_cast<unsigned char>(mask[j + 2]));
          j += 2;
        }
        if (hi < lo) std::swap(lo, hi);
        t.ranges.emplace_back(lo, hi);
      }
      // The reported position is 1-based: x[] reports 3 (the ']'), and the unclosed [abc reports
      // its last character, 4.
      if (j >= mask.size() || t.ranges.empty()) throw invalid(j >= mask.size() ? mask.size() - 1 : j);
      tokens_.push_back(std::move(t));
      i = j;
    } else {
      Token t(Token::Literal);
      t.ch = Up(c);
      tokens_.push_back(std::move(t));
    }
  }
}

bool FileMask::MatchOne(const Token& t, unsigned char c) const {
  c = Up(c);
  switch (t.kind) {
    case Token::Literal: return c == t.ch;
    case Token::AnyOne: return true;
    case Token::Set: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negate;
    }
    case Token::AnyRun: break;
  }
  return false;
}

bool FileMask::Matches(const std::string& name) const {
  // Greedy walk that backs up to the last "*" on a mismatch; every other token takes one character.
  size_t t = 0, n = 0;
  size_t starToken = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::AnyRun) {
      starToken = t++;
      starName = n;
    } else if (t < tokens_.size() && MatchOne(tokens_[t], static_cast<unsigned char>(name[n]))) {
      ++t;
      ++n;
    } else if (starToken != std::string::npos) {
      // Backtrack: the last star takes one more name character and matching resumes after it, so
      // *a*b matches ab but not ba, where no b follows an a.
      t = starToken + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::AnyRun) ++t;
  // Trailing stars match the empty rest, so * matches an empty name.
  return t == tokens_.size();
}

}  // namespace rp
