#pragma once
// Reads the version texts of a program or library: the version block our own binaries carry, or
// the version resource of a Windows executable.
#include <functional>
#include <stdexcept>
#include <string>

namespace rp {

class EVtlVersionInfo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVtlVersionInfo {
 public:
  using TNotifyEvent = std::function<void(TVtlVersionInfo* sender)>;

  TVtlVersionInfo() = default;
  ~TVtlVersionInfo() { SetFileName(""); }
  TVtlVersionInfo(const TVtlVersionInfo&) = delete;
  TVtlVersionInfo& operator=(const TVtlVersionInfo&) = delete;

  // Loads the version information of the file; raises EVtlVersionInfo on failure.
  void SetFileName(const std::string& fileName);
  const std::string& FileName() const { return fileName_; }

  std::string StringValue(const std::string& name) const;
  const std::string& Translation() const { return translation_; }
  bool IsLoaded() const { return loaded_; }
  int32_t InfoSize() const { return static_cast<int32_t>(infoBlock_.size()); }

  TNotifyEvent OnResLoaded;

 private:
  std::string translation_;
  std::string fileName_;
  std::string infoBlock_;
  bool loaded_ = false;
};

// The "FileVersion" of the running program (or of the module holding `address`), or an empty text.
std::string OwnFileVersion(const void* address = nullptr);

}  // namespace rp
