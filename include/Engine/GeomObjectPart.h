// One mesh of a geometry object as an entry of the scene's render queue.
//
// Opaque parts sort near to far inside groups 100000 + the ordinal of the pooled Direct3D vertex
// buffer they draw from (a buffer seen first takes the smallest ordinal no live pool holds; the
// ordinal stays with the pool across device loss, and goes with it), so that parts drawing from
// one buffer follow each other; transparent parts all sort into group 200000, after every opaque
// group, far to near. The part belongs to its object (which holds it
// by shared pointer, as does the scene's queue) and must not outlive it. Main thread only.
#pragma once

#include "Engine/RenderQueueObject.h"

class GeomObject;
class Mesh;

class GeomObjectPart : public RenderQueueObjectPart
{
public:
    static constexpr int OpaqueGroup = 100000;
    static constexpr int TransparentGroup = 200000;

    GeomObjectPart(GeomObject* pOwner, int iIndex, bool bTransparent);

    // Transparency states for the part's kind (left set afterwards), then the owner draws it.
    void Draw(IDirect3DDevice9* pDevice) override;
    // Key: the distance from the last applied camera to the owner (0 before any camera), plus
    // 0.0001 a part index, negated for a transparent part. An opaque part's first preparation
    // uploads its vertices and fixes its group by their buffer.
    void Prepare() override;
    int GetGroup() const override { return m_iGroup; }
    float GetKey() const override { return m_fKey; }

    // The owner's mesh at the part's index; null when the owner has lost it.
    Mesh* GetMesh() const;
    GeomObject* GetOwner() const { return m_pOwner; }
    int GetIndex() const { return m_iIndex; }
    // A group set here is final: preparation leaves it.
    void SetGroup(int iGroup);
    bool IsGroupResolved() const { return m_bGroupResolved; }
    void SetTransparent(bool bTransparent) { m_bTransparent = bTransparent; }
    bool IsTransparent() const { return m_bTransparent; }

private:
    void ResolveGroup();

    int m_iGroup;
    float m_fKey = 0.0f;
    GeomObject* m_pOwner;
    int m_iIndex;
    bool m_bGroupResolved = false;
    bool m_bTransparent;
};
