// The scene node that draws geometry: a list of meshes, each drawn with its own material.
//
// So far a geometry object is built from a name only (the scene's root node is made this way):
// it is a node of kind 0 with geometry, registered with the object-information overlay for as
// long as it lives. Its meshes are shared through their reference counts: the object holds one
// reference to each and gives it back when it is destroyed. Main thread only.
#pragma once

#include "Engine/Object.h"
#include "Engine/ObjectInfoOverlay.h"

#include <string>
#include <vector>

class Mesh;

class GeomObject : public Object, public CObjectInformation
{
public:
    explicit GeomObject(const std::string& strName);
    GeomObject(const GeomObject&) = delete;
    GeomObject& operator=(const GeomObject&) = delete;
    // Gives back the reference to every mesh.
    ~GeomObject() override;

    int GetTypeId() override { return KindGeometry; }
    bool HasGeometry() override { return true; }
    // The first mesh's material has an Alpha or a DiffuseAlpha map; false without one.
    bool HasTransparency() override;
    bool IsVisible() override { return m_bVisible; }
    void SetVisible(bool bVisible) { m_bVisible = bVisible; }
    const D3DXVECTOR3* GetPosition() override { return Object::GetPosition(); }

    // The overlay's view of the object. GetName answers the node name; picking comes with the
    // software meshes and hits nothing yet.
    const std::string* GetName() override { return &Object::GetName(); }
    unsigned GetVertexCount() override;
    unsigned GetTriangleCount() override;
    bool Pick(int x, int y, float* pDistance) override;

    // Appends a mesh and takes a reference to it; the mesh is not told its owner here.
    void AddMesh(Mesh* pMesh);
    int GetMeshCount() const { return static_cast<int>(m_meshes.size()); }
    Mesh* GetMesh(int iIndex) const;

    // The object's meshes are tested against the scene's occluders (on at construction).
    bool IsOcclusionTested() const { return m_bOcclusionTest; }
    void SetOcclusionTested(bool bTested) { m_bOcclusionTest = bTested; }

private:
    std::vector<Mesh*> m_meshes;
    bool m_bVisible = true;
    bool m_bOcclusionTest = true;
};
