// Components and ownership.
#pragma once

#include <vector>

#include "fmx/System.h"

namespace fmx {

// A component may own others; it destroys them, the most recently created
// first, when it is destroyed itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *owner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    String Name;

    TComponent *Owner() const { return owner_; }
    const std::vector<TComponent *> &Components() const { return components_; }
    // Destroys the owned components, the most recently created first.
    void DestroyComponents();

private:
    TComponent *owner_;
    std::vector<TComponent *> components_;
};

class TFmxObject : public TComponent {
public:
    using TComponent::TComponent;
};

}  // namespace fmx
