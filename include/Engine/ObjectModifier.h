// A small per-frame behaviour attached to a scene node: every frame, once the node's world matrix
// is computed, the node's UpdateHierarchy calls each of its modifiers with the node, and the
// modifier may change the node's world matrix or its mesh. Nodes do not own their modifiers;
// whoever creates one deletes it, after detaching it. Main thread only.
#pragma once

#include <string>

class Object;

class ObjectModifier
{
public:
    // Applies the modifier to the node, once per frame.
    virtual void Apply(Object* pObject) = 0;
    // A name for lookups (Object::FindModifier) and diagnostics.
    virtual std::string GetName() { return "Undefined"; }
    virtual ~ObjectModifier() = default;
};
