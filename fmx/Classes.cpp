/*
 * Links components to their owners at construction and unlinks them at destruction, so either may
 * be deleted first.
 */
#include "fmx/Classes.h"

#include <algorithm>

namespace fmx {

TComponent::TComponent(TComponent *owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Each child's destructor erases itself from components_, which must still exist then.
    DestroyComponents();
    if (owner_) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) delete components_.back();  // unlinks itself
}

}  // namespace fmx
