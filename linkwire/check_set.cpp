// The check set.
#include "linkwire/check_set.h"

#include <exception>

namespace rp::linkwire {

// The logger is kept for the life of the set and is called from StartAll and TickAll when a check
// throws.
TCheckSet::TCheckSet(TLogger log) : log_(std::move(log)) {}

// Folds the six entry point addresses in a fixed order, multiplying the running sum and then
// xoring in the next address, so changing any one pointer or swapping two changes the result. The
// text, games and integrityData fields are not part of it.
uint64_t TCheckSet::IntegrityOf(const TCheckRecord& r) {
  uint64_t sum = 0x5157;
  for (const void* p : {reinterpret_cast<const void*>(r.Start), reinterpret_cast<const void*>(r.Stop),
                        reinterpret_cast<const void*>(r.Enable), reinterpret_cast<const void*>(r.OnMessage),
                        reinterpret_cast<const void*>(r.PostFilter), reinterpret_cast<const void*>(r.Tick)}) {
    sum = sum * 1099511628211ull ^ reinterpret_cast<uintptr_t>(p);
  }
  return sum;
}

void TCheckSet::Register(const TCheckRecord& record) {
  // The copy is never freed, so the raw pointers in lists_ stay valid for the whole process. A
  // record serving several games is one shared object.
  auto* copy = new TCheckRecord(record);  // lives as long as the process
  copy->integrityWord = IntegrityOf(*copy);
  for (int mode = 0; mode < 3; ++mode) {
    // Bit n selects list n. For example, games = 5 (bits 0 and 2) puts the same copy on lists 0
    // and 2.
    if (copy->games & (1 << mode)) lists_[mode].push_back(copy);
  }
}

// A mode outside 0..2 counts as an empty list rather than indexing past lists_.
size_t TCheckSet::Count(int mode) const { return mode >= 0 && mode < 3 ? lists_[mode].size() : 0; }

bool TCheckSet::EntryPointsUnchanged() const {
  for (const auto& list : lists_) {
    for (const auto* record : list) {
      if (record->integrityWord != IntegrityOf(*record)) return false;
    }
  }
  return true;
}

void TCheckSet::StartAll(int mode, TCheckConfig* config) {
  if (mode < 0 || mode > 2) return;
  const auto& list = lists_[mode];
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      // The index is the record's position in this mode's list, so a record can get a different
      // index in each mode.
      if (list[i]->Start) list[i]->Start(list[i], int32_t(i), config);
    } catch (const std::exception& e) {
      // Only std::exception is caught. started_ is still set below, even if every Start threw.
      log_(1, "AI(" + std::to_string(i) + "): " + e.what());
    }
  }
  // started_ gates MessageAll, FilterAll and TickAll. Nothing shown clears it again.
  started_ = true;
}

void TCheckSet::EnableAll(int mode, bool enabled) {
  if (mode < 0 || mode > 2) return;
  const auto& list = lists_[mode];
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->Enable) list[i]->Enable(list[i], int32_t(i), enabled ? 1 : 0);
  }
}

void TCheckSet::MessageAll(int mode) {
  if (!started_ || mode < 0 || mode > 2) return;
  const auto& list = lists_[mode];
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->OnMessage) list[i]->OnMessage(list[i], int32_t(i));
  }
}

bool TCheckSet::FilterAll(int mode, char* buffer, int32_t capacity) {
  if (!started_ || mode < 0 || mode > 2) return false;
  const auto& list = lists_[mode];
  for (size_t i = 0; i < list.size(); ++i) {
    // The first filter that returns true ends the loop, so later filters never see that buffer.
    if (list[i]->PostFilter && list[i]->PostFilter(list[i], int32_t(i), buffer, capacity)) return true;
  }
  return false;
}

void TCheckSet::TickAll(int mode) {
  if (!started_ || mode < 0 || mode > 2) return;
  // Runs once per TickAll, outside the try, before any check ticks. An exception here skips every
  // tick.
  if (beforeTick_) beforeTick_();
  const auto& list = lists_[mode];
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      if (list[i]->Tick) list[i]->Tick(list[i], int32_t(i));
    } catch (const std::exception& e) {
      log_(1, "APL(" + std::to_string(i) + "): " + e.what());
    }
  }
}

}  // namespace rp::linkwire
