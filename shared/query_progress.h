#pragma once
// Progress of the bulk status queries. While a TQueryProgressScope lives, QueryServers on its
// thread tells it after each answer how many servers answered of how many were asked. A scope
// rather than a parameter, so the layers in between (the favourites store's refresh) need not
// carry it.
#include <cstddef>
#include <functional>

namespace rp {

using QueryProgress = std::function<void(size_t answered, size_t asked)>;

class TQueryProgressScope {
 public:
  explicit TQueryProgressScope(QueryProgress progress);
  ~TQueryProgressScope();
  TQueryProgressScope(const TQueryProgressScope&) = delete;
  TQueryProgressScope& operator=(const TQueryProgressScope&) = delete;

  // The function of the current thread's innermost scope, or null.
  static const QueryProgress* Current();

 private:
  QueryProgress progress_;
  const TQueryProgressScope* outer_;
};

}  // namespace rp
