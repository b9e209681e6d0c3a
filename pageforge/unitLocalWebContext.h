#pragma once
// The per-call owner of a render's components, answering what a web module would answer in a web
// server: the template folder, components looked up by name, and include files, which must stay
// inside the template folder.
#include <stdexcept>
#include <string>
#include <vector>

namespace rp {

// A render error whose text is shown to the user as it stands ("stats.htf(32): ...").
class ETemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TWebComponent {
  std::string Name;
  bool IsContainer = false;
};

class TLocalWebModuleContext {
 public:
  // The folder relative names are taken from; empty means the current folder.
  explicit TLocalWebModuleContext(std::string templateFolder);
  const std::string& TemplateFolder() const { return folder_; }

  void AddComponent(TWebComponent component) { components_.push_back(std::move(component)); }
  // The first component of that name, compared without case; nullptr when there is none.
  const TWebComponent* FindComponent(const std::string& name) const;
  // The same for a lookup that needs a container: throws ETemplateError "<name> is not a container."
  // for a component that is none (and "<name> not found." when there is no such component).
  const TWebComponent& FindContainer(const std::string& name) const;

  // The path of an include file named in a template. Names are relative to the template folder,
  // "\" separates folders too, and each part may differ in case from the file on disk. Refused
  // with ETemplateError: absolute names, ".." parts, and names that lead out of the folder through
  // a symbolic link; a name that names no file is "not found".
  std::string ResolveInclude(const std::string& name) const;

 private:
  std::string folder_;
  std::vector<TWebComponent> components_;
};

}  // namespace rp
