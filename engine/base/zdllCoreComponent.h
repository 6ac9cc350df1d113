// The minimal component that engine components and the data-access layer
// build on: a name and the class name under which it was registered.
#pragma once

#include <string>

class TzdCoreComponent {
 public:
  TzdCoreComponent() = default;
  TzdCoreComponent(const TzdCoreComponent&) = delete;
  TzdCoreComponent& operator=(const TzdCoreComponent&) = delete;
  virtual ~TzdCoreComponent() = default;

  const std::u16string& GetName() const { return ccName; }
  void SetName(const std::u16string& aName) { ccName = aName; }
  virtual const char16_t* ClassName() const { return u"TzdCoreComponent"; }

 private:
  std::u16string ccName;
};
